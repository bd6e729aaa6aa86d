#include "platform/windows/serial_host.h"

#include <algorithm>
#include <cstdlib>

#include "platform/serial_timing.h"
#include "platform/windows/comm_calls.h"
#include "runtime/errors.h"

namespace korvalin {
namespace {

// A stuck port must not hang the end of the program, nor a write.
constexpr DWORD drainLimitMs = 2000;
constexpr DWORD writeStallLimitMs = 2000;
constexpr int queuePollMs = 5;

BYTE parityCode(Parity parity) {
    switch (parity) {
        case Parity::odd:
            return ODDPARITY;
        case Parity::even:
            return EVENPARITY;
        case Parity::mark:
            return MARKPARITY;
        case Parity::space:
            return SPACEPARITY;
        case Parity::none:
            break;
    }
    return NOPARITY;
}

BYTE stopBitsCode(StopBits stopBits) {
    switch (stopBits) {
        case StopBits::oneAndHalf:
            return ONE5STOPBITS;
        case StopBits::two:
            return TWOSTOPBITS;
        case StopBits::one:
            break;
    }
    return ONESTOPBIT;
}

// Virtual ports (USB modems, port redirectors, Wine's pseudo-terminals) refuse the modem
// functions; such a port is used as it is.
bool noModemLines(DWORD error) {
    return error == ERROR_NOT_SUPPORTED;
}

// Why CreateFileW refused the port.
PortCause openRefusal(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
            return PortCause::noSuchDevice;
        case ERROR_ACCESS_DENIED:  // the claim of another program: ports are never shared
        case ERROR_SHARING_VIOLATION:
            return PortCause::inUse;
        default:
            return PortCause::adapterGone;
    }
}

class WindowsSerialDevice final : public SerialDevice {
  public:
    WindowsSerialDevice(CommCalls& calls, HANDLE handle, PortFailures failures)
        : calls_(calls), handle_(handle), failures_(std::move(failures)) {}
    ~WindowsSerialDevice() override {
        if (handle_ != INVALID_HANDLE_VALUE) {
            giveBack();
        }
    }

    void programLine(const LineFormat& format) override {
        DCB state{};
        if (calls_.getCommState(handle_, state) != ERROR_SUCCESS) {
            failures_.raise(PortCause::adapterGone, error::deviceUnavailable);
        }
        // The driver keeps whatever the last program left, so every setting is made here.
        state.BaudRate = format.speed;
        state.ByteSize = static_cast<BYTE>(format.dataBits);
        state.Parity = parityCode(format.parity);
        state.StopBits = stopBitsCode(format.stopBits);
        state.fBinary = TRUE;
        state.fParity = format.parity != Parity::none;
        state.fOutxCtsFlow = FALSE;
        state.fOutxDsrFlow = FALSE;
        state.fDtrControl = DTR_CONTROL_ENABLE;
        state.fDsrSensitivity = FALSE;
        state.fTXContinueOnXoff = TRUE;
        state.fOutX = FALSE;
        state.fInX = FALSE;
        state.fErrorChar = FALSE;
        state.fNull = FALSE;
        state.fRtsControl = RTS_CONTROL_ENABLE;
        state.fAbortOnError = FALSE;
        if (calls_.setCommState(handle_, state) != ERROR_SUCCESS) {
            failures_.raise(PortCause::adapterGone, error::deviceUnavailable);
        }
        calls_.purgeComm(handle_, PURGE_RXCLEAR);
        speed_ = format.speed;
    }

    void raiseControlLines() override {
        for (const DWORD function : {SETDTR, SETRTS}) {
            const DWORD error = calls_.escapeCommFunction(handle_, function);
            if (error != ERROR_SUCCESS && !noModemLines(error)) {
                failures_.raise(PortCause::adapterGone, error::deviceUnavailable);
            }
        }
    }

    bool awaitLines(unsigned lines, int timeoutMs) override {
        const DWORD wanted = ((lines & modemLine::dcd) ? MS_RLSD_ON : 0) |
                             ((lines & modemLine::cts) ? MS_CTS_ON : 0) |
                             ((lines & modemLine::dsr) ? MS_DSR_ON : 0);
        return pollUntilReady(portClock(), timeoutMs, [&] {
            DWORD status = 0;
            // A port that does not report its lines has them all up.
            return calls_.getCommModemStatus(handle_, status) != ERROR_SUCCESS ||
                   (status & wanted) == wanted;
        });
    }

    // Each WriteFile returns after the port's timeout at the latest (set at the claim): one
    // that moved nothing means the port stalled that long.
    void write(std::span<const std::uint8_t> bytes) override {
        while (!bytes.empty()) {
            DWORD written = 0;
            if (calls_.write(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), written) !=
                ERROR_SUCCESS) {
                failures_.raise(PortCause::adapterGone, error::deviceUnavailable);
            }
            if (written == 0) {
                failures_.raise(PortCause::lineStopped, error::deviceTimeout);
            }
            bytes = bytes.subspan(std::min<std::size_t>(written, bytes.size()));
        }
    }

    void close() override {
        if (handle_ == INVALID_HANDLE_VALUE) {
            return;
        }
        if (!giveBack()) {
            failures_.raise(PortCause::lineStopped, error::deviceTimeout);
        }
    }

  private:
    // Drains, drops DTR and RTS and closes the port; false when the drain's bound expired
    // with bytes still waiting, which are then discarded.
    bool giveBack() {
        const bool drained = drain();
        calls_.escapeCommFunction(handle_, CLRDTR);
        calls_.escapeCommFunction(handle_, CLRRTS);
        // What is still on its way out belongs to the board; only a stuck line loses it.
        calls_.purgeComm(handle_, PURGE_RXCLEAR | (drained ? 0 : PURGE_TXCLEAR | PURGE_TXABORT));
        calls_.close(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        return drained;
    }

    // Waits, within the bound, until the driver's queue is empty, then for two character
    // times so that the character in the transmitter leaves the line too. False when the
    // bound cut it short.
    bool drain() {
        const long long deadline = calls_.monotonicMs() + drainLimitMs;
        for (;;) {
            DWORD queued = 0;
            if (calls_.outputQueued(handle_, queued) != ERROR_SUCCESS || queued == 0) {
                break;
            }
            const long long left = deadline - calls_.monotonicMs();
            if (left <= 0) {
                return false;
            }
            calls_.sleepMs(static_cast<int>(std::min<long long>(left, queuePollMs)));
        }
        awaitLastCharacters(portClock(), speed_, deadline);
        return true;
    }

    PortClock portClock() const {
        return {[this] { return calls_.monotonicMs(); }, [this](int ms) { calls_.sleepMs(ms); }};
    }

    CommCalls& calls_;
    HANDLE handle_;
    PortFailures failures_;
    std::uint16_t speed_ = 0;  // 0 until the line is programmed
};

}  // namespace

std::wstring comDevicePath(const std::string& name) {
    // The command line and the environment come in the ANSI code page.
    std::wstring wide(name.size(), L'\0');
    wide.resize(static_cast<std::size_t>(
        MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), wide.data(),
                            static_cast<int>(wide.size()))));
    if (wide.starts_with(L"\\\\.\\") || wide.starts_with(L"\\\\?\\")) {
        return wide;
    }
    return L"\\\\.\\" + wide;
}

WindowsSerialHost::WindowsSerialHost(CommCalls& calls, SerialPortNames names)
    : calls_(calls), names_(std::move(names)) {}

std::unique_ptr<SerialDevice> WindowsSerialHost::claimPort(int port) {
    const std::string& name = port == 2 ? names_.com2 : names_.com1;
    const PortFailures failures{name, &problem_};
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (const DWORD refused = calls_.open(comDevicePath(name), handle); refused != ERROR_SUCCESS) {
        failures.raise(openRefusal(refused), error::deviceUnavailable);
    }
    // Reads return at once; a write gives up after the stall limit.
    const COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 0, writeStallLimitMs};
    DCB state{};
    if (calls_.getCommState(handle, state) != ERROR_SUCCESS ||
        calls_.setCommTimeouts(handle, timeouts) != ERROR_SUCCESS) {
        calls_.close(handle);
        failures.raise(PortCause::notSerialPort, error::deviceUnavailable);
    }
    return std::make_unique<WindowsSerialDevice>(calls_, handle, failures);
}

std::unique_ptr<SerialHost> makeWindowsSerialHost(const std::string& portOption) {
    return std::make_unique<WindowsSerialHost>(
        systemCommCalls(),
        serialPortNamesFrom(
            standardSerialPorts, [](const char* name) { return std::getenv(name); }, portOption));
}

}  // namespace korvalin
