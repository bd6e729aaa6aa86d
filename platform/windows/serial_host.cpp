#include "platform/windows/serial_host.h"

#include <algorithm>
#include <array>
#include <cwctype>
#include <map>

#include "base/errors.h"
#include "platform/serial_timing.h"
#include "platform/windows/comm_calls.h"
#include "platform/windows/port_errors.h"
#include "platform/windows/wide_text.h"

namespace korvalin {
namespace {

// A stuck port must not hang the end of the program, nor a write.
constexpr DWORD drainLimitMs = 2000;
constexpr DWORD writeStallLimitMs = 2000;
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
            fail(*portCause(CommCall::setCommState, error), error);
        }
        calls_.purgeComm(handle_, PURGE_RXCLEAR);
        speed_ = format.speed;
    }

    // The line settings raised DTR and RTS already; the functions only make sure of it.
    std::optional<PortProblem> raiseControlLines() override {
        std::optional<PortProblem> note;
        for (const DWORD function : {SETDTR, SETRTS}) {
            const DWORD error = calls_.escapeCommFunction(handle_, function);
            const std::optional<PortCause> cause =
                error == ERROR_SUCCESS ? std::nullopt
                                       : portCause(CommCall::escapeCommFunction, error);
            if (!cause) {
                continue;
            }
            if (*cause == PortCause::adapterGone) {
                fail(*cause, error);
            }
            if (!note) {
                note = PortProblem{failures_.device, *cause, 0, {}, {}, error};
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
            const DWORD error = calls_.getCommModemStatus(handle_, status);
            if (error == ERROR_SUCCESS) {
                return (status & wanted) == wanted;
            }
            if (const std::optional<PortCause> cause = portCause(CommCall::modemStatus, error)) {
                fail(*cause, error);
            }
            return true;  // a port that does not report its lines has them all up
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
                fail(*portCause(CommCall::write, error), error);
            }
            if (written == 0) {
                failures_.raise(PortCause::lineStopped, error::deviceTimeout);
            }
            bytes = bytes.subspan(std::min<std::size_t>(written, bytes.size()));
            handedOver_ += static_cast<int>(written);
        }
    }

    void waitUntilSent() override {
        const Drained drained = drain();
        if (adapterLost_ != ERROR_SUCCESS) {
            // Nothing tells whether the last bytes left before it went.
            fail(PortCause::adapterGone, adapterLost_);
        }
        if (drained != Drained::done) {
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
        switch (giveBack()) {
            case GivenBack::adapterLost:
                raiseFor(failures_, PortCause::adapterGone, adapterLost_);
            case GivenBack::stuck:
                failures_.raise(PortCause::lineStopped, error::deviceTimeout);
            case GivenBack::delivered:
                break;
        }
    }

  private:
    // The failure of a call on the port. An adapter's going is told once: the close after it
    // has nothing to add.
    [[noreturn]] void fail(PortCause cause, DWORD error) {
        goneTold_ = goneTold_ || cause == PortCause::adapterGone;
        raiseFor(failures_, cause, error);
    }

    // How a port was given back: with every byte written known to have left, or nothing to
    // add to the adapter's going already told; with bytes still waiting when the drain's bound
    // expired, which are then discarded; or with its adapter gone before the last bytes were
    // known to have left.
    enum class GivenBack { delivered, stuck, adapterLost };

    // Drains, drops DTR and RTS and closes the port.
    GivenBack giveBack() {
        const bool lossToTell = handedOver_ > 0 && !goneTold_;
        const Drained drained = drain();
        const GivenBack given = adapterLost_ != ERROR_SUCCESS
                                    ? (lossToTell ? GivenBack::adapterLost : GivenBack::delivered)
                                : drained == Drained::done ? GivenBack::delivered
                                                           : GivenBack::stuck;
        calls_.escapeCommFunction(handle_, CLRDTR);
        calls_.escapeCommFunction(handle_, CLRRTS);
        // What is still on its way out belongs to the board; only a stuck line loses it.
        calls_.purgeComm(
            handle_,
            PURGE_RXCLEAR | (given == GivenBack::stuck ? PURGE_TXCLEAR | PURGE_TXABORT : 0));
        calls_.close(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        return given;
    }

    // Waits, within the bound, until the driver's queue is empty and the adapter may no longer
    // hold what it took (the comm functions tell nothing of a transmitter). A hurried end
    // shortens the bound.
    Drained drain() {
        long long deadline = calls_.monotonicMs() + drainLimitMs;
        if (const std::optional<long long> hurried = giveBackBy_()) {
            deadline = std::min(deadline, *hurried);
        }
        // A port that does not report its queue has nothing left to send; one whose adapter
        // went away never will send it.
        const auto output = [this] {
            DWORD queued = 0;
            const DWORD error = calls_.outputQueued(handle_, queued);
            if (error != ERROR_SUCCESS && portCause(CommCall::outputQueue, error)) {
                adapterLost_ = error;
            }
            const bool unanswered = error != ERROR_SUCCESS;
            return OutputState{unanswered || queued == 0, unanswered};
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
    std::uint16_t speed_ = 0;            // 0 until the line is programmed
    int handedOver_ = 0;                 // bytes written since the last drain that ended
    DWORD adapterLost_ = ERROR_SUCCESS;  // what the output queue answered once the adapter went
    bool goneTold_ = false;              // a failure raised already said the adapter went away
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
        raiseFor(failures, *portCause(CommCall::open, refused), refused);
    }
    const auto refuse = [&](CommCall call, DWORD error) {
        calls_.close(handle);
        raiseFor(failures, *portCause(call, error), error);
    };
    // A device that gives no line settings is no serial port.
    DCB state{};
    if (const DWORD error = calls_.getCommState(handle, state); error != ERROR_SUCCESS) {
        refuse(CommCall::getCommState, error);
    }
    // Reads return at once; a write gives up after the stall limit.
    const COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 0, writeStallLimitMs};
    if (const DWORD error = calls_.setCommTimeouts(handle, timeouts); error != ERROR_SUCCESS) {
        refuse(CommCall::setCommTimeouts, error);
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
