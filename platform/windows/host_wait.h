// Waiting without spinning on Windows: for console input or redirected input, for time, or for
// the console's request to end.
#pragma once

#include <windows.h>

#include "platform/host_wait.h"

namespace korvalin {

class ConsoleKeyboard;

// What the program does with a console control event: Ctrl+C (a key while the console's
// processed input is off) and Ctrl+Break are ignored; closing the window, logging off and
// shutting down end the program, as termination does.
bool consoleControlEndsProgram(DWORD controlType);

// A closed window ends the program as a hangup, logging off and shutting down as a
// termination. Installs the console control handler for its lifetime. The handler only notes the
// event and then holds the control thread, so that the end sequence runs (the port released) in the
// time Windows gives before it ends the process.
class WindowsHostWait final : public HostWait {
  public:
    WindowsHostWait();
    ~WindowsHostWait() override;
    WindowsHostWait(const WindowsHostWait&) = delete;
    WindowsHostWait& operator=(const WindowsHostWait&) = delete;

    // The keys come from the console: its input handle is waited on, and a window resized
    // among its records wakes the wait as a resize.
    void watchConsole(ConsoleKeyboard& keyboard);
    // Redirected input: a handle that is signalled while a byte or the end waits.
    void watchInput(HANDLE ready);

    Wake waitForEvent(double seconds, bool watchInput) override;
    std::optional<TerminationReason> termination() const override;
    // Windows has no stop: the wait never wakes for one.
    void stopUntilContinued() override {}

  private:
    ConsoleKeyboard* console_ = nullptr;
    HANDLE input_ = nullptr;
};

}  // namespace korvalin
