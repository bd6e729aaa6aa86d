#include "platform/windows/host_wait.h"

#include <atomic>
#include <cmath>

#include "platform/windows/console_terminal.h"

namespace korvalin {
namespace {

// Longer than Windows waits for a console program to end after the window was closed.
constexpr DWORD controlHoldMs = 30000;

// Set once by the control handler's thread, read by the program's.
std::atomic<DWORD> arrivedControl{0};
constexpr DWORD noControl = 0;
HANDLE controlEvent = nullptr;

BOOL WINAPI onConsoleControl(DWORD controlType) {
    if (!consoleControlEndsProgram(controlType)) {
        return TRUE;
    }
    DWORD expected = noControl;
    arrivedControl.compare_exchange_strong(expected, controlType + 1);
    SetEvent(controlEvent);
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

WindowsHostWait::WindowsHostWait() {
    controlEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

WindowsHostWait::~WindowsHostWait() {
    SetConsoleCtrlHandler(onConsoleControl, FALSE);
}

void WindowsHostWait::watchConsole(ConsoleKeyboard& keyboard) {
    console_ = &keyboard;
    input_ = keyboard.inputHandle();
}

void WindowsHostWait::watchInput(HANDLE ready) {
    console_ = nullptr;
    input_ = ready;
}

HostWait::Wake WindowsHostWait::waitForEvent(double seconds, bool watchInput) {
    const HANDLE handles[] = {controlEvent, input_};
    const DWORD count = watchInput && input_ != nullptr ? 2 : 1;
    const auto timeoutMs = static_cast<DWORD>(std::ceil(std::max(seconds, 0.0) * 1000.0));
    switch (WaitForMultipleObjects(count, handles, FALSE, timeoutMs)) {
        case WAIT_OBJECT_0:
            return Wake::termination;
        case WAIT_OBJECT_0 + 1:
            return console_ != nullptr && console_->takeResize() ? Wake::resize : Wake::input;
        default:
            return Wake::timeout;
    }
}

std::optional<TerminationReason> WindowsHostWait::termination() const {
    switch (arrivedControl.load()) {
        case noControl:
            return std::nullopt;
        case CTRL_CLOSE_EVENT + 1:
            return TerminationReason::hangUp;
        default:
            return TerminationReason::terminated;
    }
}

// What Windows itself gives a console program that its console's control events end; a
// reader of standard output that went away gives the error the write met.
int terminationExitStatus(TerminationReason reason) {
    constexpr int controlEventExit = static_cast<int>(0xC000013AU);  // STATUS_CONTROL_C_EXIT
    return reason == TerminationReason::outputClosed ? ERROR_NO_DATA : controlEventExit;
}

}  // namespace korvalin
