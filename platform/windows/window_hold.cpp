/*
 * Keeps a console window open until a key is pressed. holdTheWindow opens the console's screen,
 * builds a wait and a keyboard of its own, and passes them to awaitKeyToClose, which sets the
 * input mode, prompts, waits and puts the mode back. The screen is closed only after that, since
 * the prompt is written to it.
 */
#include "platform/windows/window_hold.h"

#include "platform/key_wait.h"
#include "platform/windows/console_calls.h"
#include "platform/windows/console_terminal.h"
#include "platform/windows/windows_host_wait.h"
#include "platform/windows/windows_standard_output.h"

namespace korvalin {
namespace {

constexpr std::string_view closePrompt = "Press any key to close this window";

}  // namespace

bool holdsTheWindowAtEnd(ConsoleCalls& calls, bool inputRedirected) {
    // A shell that started the program shares the console and raises the count above 1.
    return !inputRedirected && calls.consoleProcessCount() == 1;
}

void awaitKeyToClose(ConsoleCalls& calls, HANDLE input, ConsoleKeyboard& keyboard, HostWait& wait,
                     TextOutput& console, ClosePrompt prompt) {
    DWORD foundMode = 0;
    const bool modeFound = calls.getMode(input, foundMode);
    calls.setMode(input, programInputMode);
    if (prompt == ClosePrompt::own) {
        console.write(closePrompt);
    }
    awaitFreshKey(wait, keyboard,
                  [](HostWait::Wake wake) { return wake == HostWait::Wake::termination; });
    // Without a mode read beforehand, foundMode may be no more than its starting 0.
    if (modeFound) {
        calls.setMode(input, foundMode);
    }
    if (prompt == ClosePrompt::own) {
        console.write("\n");
    }
}

void holdTheWindow(ConsoleCalls& calls, OutputCalls& output, WaitCalls& waitCalls, HANDLE input,
                   ClosePrompt prompt) {
    const HANDLE screen = calls.openScreen();
    if (screen == nullptr) {
        return;
    }
    WindowsHostWait wait(waitCalls);
    ConsoleKeyboard keyboard(calls, input);
    // Without this the wait has no input handle, and no key could end it.
    wait.watchConsole(keyboard);
    WindowsTextOutput console(output, screen);
    awaitKeyToClose(calls, input, keyboard, wait, console, prompt);
    calls.closeScreen(screen);
}

}  // namespace korvalin
