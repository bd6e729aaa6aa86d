#include "platform/windows/serial_host.h"

#include <algorithm>
#include <array>
#include <cwctype>
#include <map>

#include "base/errors.h"
#include "platform/serial_timing.h"
#include "platform/windows/comm_calls.h"
#include "platform/windows/wide_text.h"

namespace korvalin {
namespace {

constexpr int queuePollMs = 5;

// Flow control stays off, but SetCommState checks these all the same: XON and XOFF must
// differ, and the limits must fit the driver's input buffer, which is never this small.
constexpr char xonCharacter = 0x11;
constexpr char xoffCharacter = 0x13;
constexpr WORD flowLimit = 128;

constexpr std::wstring_view devicePrefix = L"\\\\.\\";
constexpr std::wstring_view longPathPrefix = L"\\\\?\\";

// The DOS devices that are no serial port.
constexpr std::array<std::wstring_view, 15> dosDevices{
    L"CON",  L"NUL",  L"PRN",  L"CLOCK$", L"CONIN$", L"CONOUT$", L"LPT1", L"LPT2",
    L"LPT3", L"LPT4", L"LPT5", L"LPT6",   L"LPT7",   L"LPT8",    L"LPT9",
};

bool isDosDevice(std::wstring_view name) {
    return std::any_of(dosDevices.begin(), dosDevices.end(), [&](std::wstring_view device) {
        return name.size() == device.size() &&
               std::equal(name.begin(), name.end(), device.begin(),
                          [](wchar_t a, wchar_t b) { return std::towupper(a) == b; });
    });
}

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

// Every field written, so nothing the driver or the last program left matters.
DCB lineState(const LineFormat& format) {
    DCB state{};
    state.DCBlength = sizeof(DCB);
    state.BaudRate = format.speed;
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
    state.XonLim = flowLimit;
    state.XoffLim = flowLimit;
    state.ByteSize = static_cast<BYTE>(format.dataBits);
    state.Parity = parityCode(format.parity);
    state.StopBits = stopBitsCode(format.stopBits);
    state.XonChar = xonCharacter;
    state.XoffChar = xoffCharacter;
    state.ErrorChar = 0;
    state.EofChar = 0;
    state.EvtChar = 0;
    return state;
}

// Virtual ports (USB modems, port redirectors, Wine's pseudo-terminals) refuse the modem
// functions in one of these ways; such a port is used as it is.
bool lacksModemFunctions(DWORD error) {
    return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION ||
           error == ERROR_INVALID_PARAMETER;
}

// What an opened port's driver answers once its device has gone (a USB adapter pulled out).
bool meansDeviceGone(DWORD error) {
    return error == ERROR_DEVICE_REMOVED || error == ERROR_BAD_COMMAND ||
           error == ERROR_OPERATION_ABORTED;
}

// Why CreateFileW refused the port.
PortCause openRefusal(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
            return PortCause::noSuchDevice;
        case ERROR_FILENAME_EXCED_RANGE:
            return PortCause::nameTooLong;
        case ERROR_ACCESS_DENIED:  // the claim of another program: ports are never shared
        case ERROR_SHARING_VIOLATION:
            return PortCause::inUse;
        case ERROR_DEVICE_NOT_CONNECTED:
            return PortCause::notConnected;
        case ERROR_DEVICE_REMOVED:
            return PortCause::adapterGone;
        default:
            return PortCause::openRefused;
    }
}

// The failure, with the Windows error number that said it.
[[noreturn]] void raiseFor(const PortFailures& failures, PortCause cause, DWORD error,
                           ErrorNumber number = error::deviceUnavailable) {
    failures.raise(cause, number, [&](PortProblem& problem) { problem.hostError = error; });
}

class WindowsSerialDevice final : public SerialDevice {
  public:
    WindowsSerialDevice(CommCalls& calls, HANDLE handle, PortFailures failures,
                        GiveBackDeadline giveBackBy)
        : calls_(calls),
          handle_(handle),
          failures_(std::move(failures)),
          giveBackBy_(std::move(giveBackBy)) {}
    ~WindowsSerialDevice() override {
        if (handle_ != INVALID_HANDLE_VALUE) {
            giveBack();
        }
    }

    void programLine(const LineFormat& format) override {
        if (const DWORD error = calls_.setCommState(handle_, lineState(format));
            error != ERROR_SUCCESS) {
            raiseFor(failures_,
                     meansDeviceGone(error) ? PortCause::adapterGone : PortCause::settingsRefused,
                     error);
        }
        calls_.purgeComm(handle_, PURGE_RXCLEAR);
        speed_ = format.speed;
    }

    // The line settings raised DTR and RTS already; the functions only make sure of it.
    std::optional<PortProblem> raiseControlLines() override {
        std::optional<PortProblem> note;
        for (const DWORD function : {SETDTR, SETRTS}) {
            const DWORD error = calls_.escapeCommFunction(handle_, function);
            if (error == ERROR_SUCCESS || lacksModemFunctions(error)) {
                continue;
            }
            if (meansDeviceGone(error)) {
                raiseFor(failures_, PortCause::adapterGone, error);
            }
            if (!note) {
                note =
                    PortProblem{failures_.device, PortCause::modemLinesRefused, 0, {}, {}, error};
            }
        }
        return note;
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
            if (const DWORD error =
                    calls_.write(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), written);
                error != ERROR_SUCCESS) {
                // A USB adapter pulled out mid-write fails it as a device that stopped working.
                const bool gone = meansDeviceGone(error) || error == ERROR_GEN_FAILURE;
                raiseFor(failures_, gone ? PortCause::adapterGone : PortCause::writeFailed, error);
            }
            if (written == 0) {
                failures_.raise(PortCause::lineStopped, error::deviceTimeout);
            }
            bytes = bytes.subspan(std::min<std::size_t>(written, bytes.size()));
            handedOver_ += static_cast<int>(written);
        }
    }

    void waitUntilSent() override {
        if (drain() != Drained::done) {
            // Bytes the board would take this late only confuse it.
            calls_.purgeComm(handle_, PURGE_TXCLEAR | PURGE_TXABORT);
            handedOver_ = 0;
            failures_.raise(PortCause::lineStopped, error::deviceTimeout);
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
        const bool drained = drain() == Drained::done;
        calls_.escapeCommFunction(handle_, CLRDTR);
        calls_.escapeCommFunction(handle_, CLRRTS);
        // What is still on its way out belongs to the board; only a stuck line loses it.
        calls_.purgeComm(handle_, PURGE_RXCLEAR | (drained ? 0 : PURGE_TXCLEAR | PURGE_TXABORT));
        calls_.close(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        return drained;
    }

    // Waits, within the bound, until the driver's queue is empty and the adapter may no longer
    // hold what it took (the comm functions tell nothing of a transmitter). A hurried end
    // shortens the bound. A port that cannot answer any more (gone) has nothing left to send.
    Drained drain() {
        long long deadline = calls_.monotonicMs() + drainLimitMs;
        if (const std::optional<long long> hurried = giveBackBy_()) {
            deadline = std::min(deadline, *hurried);
        }
        const auto output = [this] {
            DWORD queued = 0;
            const bool gone = calls_.outputQueued(handle_, queued) != ERROR_SUCCESS;
            return OutputState{gone || queued == 0, gone};
        };
        const Drained drained = drainBy(portClock(), deadline, queuePollMs, handedOver_, speed_,
                                        output, [] { return false; });
        if (drained == Drained::done) {
            handedOver_ = 0;
        }
        return drained;
    }

    PortClock portClock() const {
        return {[this] { return calls_.monotonicMs(); }, [this](int ms) { calls_.sleepMs(ms); }};
    }

    CommCalls& calls_;
    HANDLE handle_;
    PortFailures failures_;
    GiveBackDeadline giveBackBy_;
    std::uint16_t speed_ = 0;  // 0 until the line is programmed
    int handedOver_ = 0;       // bytes written since the last drain that ended
};

}  // namespace

ComPortName comPortName(const std::string& typed) {
    std::wstring name = wideFromUtf8(typed);
    // COM1: as DOS wrote it.
    if (name.ends_with(L':')) {
        name.pop_back();
    }
    const bool hasPrefix = name.starts_with(devicePrefix) || name.starts_with(longPathPrefix);
    const std::wstring_view device =
        hasPrefix ? std::wstring_view(name).substr(devicePrefix.size()) : std::wstring_view(name);
    ComPortName port{utf8FromWide(name), std::nullopt};
    if (!isDosDevice(device)) {
        port.devicePath = hasPrefix ? name : std::wstring(devicePrefix) + name;
    }
    return port;
}

WindowsSerialHost::WindowsSerialHost(CommCalls& calls, SerialPortNames names,
                                     GiveBackDeadline giveBackBy)
    : calls_(calls), names_(std::move(names)), giveBackBy_(std::move(giveBackBy)) {}

std::unique_ptr<SerialDevice> WindowsSerialHost::claimPort(int port) {
    const ComPortName name = comPortName(port == 2 ? names_.com2 : names_.com1);
    const PortFailures failures{name.shown};
    if (!name.devicePath) {
        failures.raise(PortCause::notSerialPort, error::deviceUnavailable);
    }
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (const DWORD refused = calls_.open(*name.devicePath, handle); refused != ERROR_SUCCESS) {
        raiseFor(failures, openRefusal(refused), refused);
    }
    const auto refuse = [&](PortCause cause, DWORD error) {
        calls_.close(handle);
        raiseFor(failures, meansDeviceGone(error) ? PortCause::adapterGone : cause, error);
    };
    // A device that gives no line settings is no serial port.
    DCB state{};
    if (const DWORD error = calls_.getCommState(handle, state); error != ERROR_SUCCESS) {
        refuse(PortCause::notSerialPort, error);
    }
    // Reads return at once; a write gives up after the stall limit.
    const COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 0, writeStallLimitMs};
    if (const DWORD error = calls_.setCommTimeouts(handle, timeouts); error != ERROR_SUCCESS) {
        refuse(PortCause::timeoutsRefused, error);
    }
    return std::make_unique<WindowsSerialDevice>(calls_, handle, failures, giveBackBy_);
}

std::unique_ptr<WindowsSerialHost> makeWindowsSerialHost(const std::string& portOption,
                                                         GiveBackDeadline giveBackBy) {
    std::map<std::string, std::string> found;
    const auto environment = [&found](const char* name) -> const char* {
        const std::optional<std::string> value = environmentVariable(name);
        return value ? (found[name] = *value).c_str() : nullptr;
    };
    return std::make_unique<WindowsSerialHost>(
        systemCommCalls(), serialPortNamesFrom(standardSerialPorts, environment, portOption),
        std::move(giveBackBy));
}

}  // namespace korvalin
