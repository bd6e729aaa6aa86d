#include "platform/windows/windows_host_wait.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/windows/console_terminal.h"
#include "platform/windows/wait_calls.h"

namespace korvalin {
namespace {

// CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, which the mingw-w64 headers lack.
constexpr DWORD highResolutionTimer = 0x00000002;
constexpr double timerUnitsPerSecond = 1e7;

// Longer than Windows waits for a console program to end after the window was closed.
constexpr DWORD controlHoldMs = 30000;
// Windows ends the process about 5 s after a close, logoff or shutdown event; the end is held
// to 3 s, of which the port has all but what restoring the console and exiting take.
constexpr long long hurriedGiveBackMs = 2500;

// The wait whose control events the handler passes on.
std::atomic<WindowsHostWait*> handlingWait{nullptr};

BOOL WINAPI onConsoleControl(DWORD controlType) {
    if (!consoleControlEndsProgram(controlType)) {
        return TRUE;
    }
    if (WindowsHostWait* wait = handlingWait.load()) {
        wait->noteControl(controlType);
    }
    // Returning would let Windows end the process at once; the program ends it first.
    Sleep(controlHoldMs);
    return TRUE;
}

}  // namespace

bool consoleControlEndsProgram(DWORD controlType) {
    switch (controlType) {
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            return true;
        default:
            return false;
    }
}

WindowsHostWait::WindowsHostWait(WaitCalls& calls)
    : calls_(calls), controlEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    timer_ = calls_.createTimer(highResolutionTimer);
    if (timer_ == nullptr) {
        timer_ = calls_.createTimer(0);
    }
    handlingWait.store(this);
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

WindowsHostWait::~WindowsHostWait() {
    SetConsoleCtrlHandler(onConsoleControl, FALSE);
    handlingWait.store(nullptr);
    if (timer_ != nullptr) {
        calls_.closeTimer(timer_);
    }
    CloseHandle(controlEvent_);
}

void WindowsHostWait::watchConsole(ConsoleKeyboard& keyboard) {
    console_ = &keyboard;
    input_ = keyboard.inputHandle();
}

void WindowsHostWait::watchInput(HANDLE ready) {
    console_ = nullptr;
    input_ = ready;
}

void WindowsHostWait::noteControl(DWORD controlType) {
    DWORD none = 0;
    if (control_.compare_exchange_strong(none, controlType + 1)) {
        controlAtMs_.store(calls_.monotonicMs());
    }
    SetEvent(controlEvent_);
}

std::optional<long long> WindowsHostWait::giveBackBy() const {
    if (control_.load() == 0) {
        return std::nullopt;
    }
    return controlAtMs_.load() + hurriedGiveBackMs;
}

HostWait::Wake WindowsHostWait::waitForEvent(double seconds, bool watchInput) {
    const double wanted = std::max(seconds, 0.0);
    std::vector<HANDLE> handles{controlEvent_};
    const bool timed =
        wanted > 0 && timer_ != nullptr &&
        calls_.setTimer(timer_, -static_cast<LONGLONG>(std::ceil(wanted * timerUnitsPerSecond)));
    if (timed) {
        handles.push_back(timer_);
    }
    if (input_ != nullptr && (watchInput || console_ != nullptr)) {
        handles.push_back(input_);
    }
    const long long deadline =
        calls_.monotonicMs() + static_cast<long long>(std::ceil(wanted * 1000.0));
    for (;;) {
        const DWORD timeoutMs =
            timed ? INFINITE : static_cast<DWORD>(std::max(0LL, deadline - calls_.monotonicMs()));
        const DWORD woke = calls_.waitForAny(handles, timeoutMs);
        if (woke == WAIT_FAILED) {
            // Taken for a timeout, the display loop would spin.
            failure_ = calls_.lastError();
            return Wake::termination;
        }
        if (woke == WAIT_TIMEOUT) {
            return Wake::timeout;
        }
        const HANDLE signalled = handles.at(woke - WAIT_OBJECT_0);
        if (signalled == controlEvent_) {
            return Wake::termination;
        }
        if (signalled == timer_) {
            return Wake::timeout;
        }
        if (console_ == nullptr) {
            return Wake::input;
        }
        // Reading the records takes the console's input out of the signalled state.
        if (console_->takeResize()) {
            return Wake::resize;
        }
        if (watchInput) {
            return Wake::input;
        }
    }
}

WindowsPortWait::Outcome WindowsHostWait::awaitPort(HANDLE ready, DWORD timeoutMs) {
    // The control event comes first: when both are signalled, the end wins.
    const DWORD woke = calls_.waitForAny({controlEvent_, ready}, timeoutMs);
    if (woke == WAIT_FAILED) {
        failure_ = calls_.lastError();
        return Outcome::ending;
    }
    if (woke == WAIT_TIMEOUT) {
        return Outcome::timeout;
    }
    return woke == WAIT_OBJECT_0 ? Outcome::ending : Outcome::ready;
}

TerminationReason WindowsHostWait::endingReason() const {
    return termination().value_or(TerminationReason::hangUp);
}

std::optional<TerminationReason> WindowsHostWait::termination() const {
    switch (control_.load()) {
        case 0:
            break;
        case CTRL_CLOSE_EVENT + 1:
            return TerminationReason::hangUp;
        default:
            return TerminationReason::terminated;
    }
    if (failure_) {
        return TerminationReason::hangUp;
    }
    return std::nullopt;
}

std::optional<std::string> WindowsHostWait::failure() const {
    if (!failure_) {
        return std::nullopt;
    }
    return "waiting for input failed: " + calls_.systemMessage(*failure_) + " (error " +
           std::to_string(*failure_) + ")";
}

int terminationExitStatus(TerminationReason reason) {
    constexpr int controlEventExit = static_cast<int>(0xC000013AU);  // STATUS_CONTROL_C_EXIT
    return reason == TerminationReason::outputClosed ? ERROR_NO_DATA : controlEventExit;
}

}  // namespace korvalin
