// Waiting without spinning on Windows: for console input or redirected input, for time, or for
// the console's request to end.
#pragma once

#include <windows.h>

#include <atomic>
#include <optional>
#include <string>

#include "platform/host_wait.h"
#include "platform/windows/windows_port_wait.h"

namespace korvalin {

class ConsoleKeyboard;
class WaitCalls;

// What the program does with a console control event: Ctrl+C (a key while the console's
// processed input is off) and Ctrl+Break are ignored; closing the window, logging off and
// shutting down end the program, as termination does.
bool consoleControlEndsProgram(DWORD controlType);

// What Windows gives a console program whose console ends it (STATUS_CONTROL_C_EXIT), and one
// whose standard output's reader went away (ERROR_NO_DATA).
int terminationExitStatus(TerminationReason reason);

// A closed window ends the program as a hangup, logging off and shutting down as a
// termination. Installs the console control handler for its lifetime; one wait at a time.
//
// Time is kept by a high-resolution waitable timer (Windows 10 1803 and later), else an
// ordinary one: the wait's own timeout counts in ticks of the system timer, 15.6 ms by
// default, which would stretch the download's pauses past 0.41 s.
class WindowsHostWait final : public HostWait, public WindowsPortWait {
  public:
    explicit WindowsHostWait(WaitCalls& calls);
    ~WindowsHostWait() override;
    WindowsHostWait(const WindowsHostWait&) = delete;
    WindowsHostWait& operator=(const WindowsHostWait&) = delete;

    // The keys come from the console. Its input is watched in every wait, so that a window
    // resized wakes it as a resize even where keys do not; keys that arrive meanwhile wait in
    // the keyboard.
    void watchConsole(ConsoleKeyboard& keyboard);
    // Redirected input: a handle that is signalled while a byte or the end waits.
    void watchInput(HANDLE ready);

    Wake waitForEvent(double seconds, bool watchInput) override;
    // A wait that failed ends the program as if its console had gone.
    std::optional<TerminationReason> termination() const override;
    // The port's waits watch the control event alone: what the console holds meanwhile waits
    // for the next wait of the program.
    Outcome awaitPort(HANDLE ready, DWORD timeoutMs) override;
    TerminationReason endingReason() const override;
    // Windows has no stop: the wait never wakes for one.
    void stopUntilContinued() override {}

    // What the control handler does with an event, on the thread Windows calls it on.
    void noteControl(DWORD controlType);
    // After a control event that ends the program: the monotonic milliseconds (the port's
    // clock) by which the port must be given back, so that the whole end fits in the few
    // seconds Windows leaves before it ends the process.
    std::optional<long long> giveBackBy() const;
    // A wait that failed (a console input handle that is gone), with its Windows error.
    std::optional<std::string> failure() const override;
    // Nothing waits to be passed on, and no signal was taken.
    void passRemainingOutput() override {}
    void giveSignalsBack() override {}

  private:
    WaitCalls& calls_;
    HANDLE controlEvent_;  // manual reset: set once an event ends the program
    HANDLE timer_;         // null when the system gives none
    std::atomic<DWORD> control_{0};
    std::atomic<long long> controlAtMs_{0};
    ConsoleKeyboard* console_ = nullptr;
    HANDLE input_ = nullptr;
    std::optional<DWORD> failure_;
};

}  // namespace korvalin
