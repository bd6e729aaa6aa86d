// korvalin on Windows: the composition root, making the Windows parts and handing them to the
// run.
#include <new>
#include <string>
#include <vector>

#include "app/host_run.h"
#include "platform/windows/console_calls.h"
#include "platform/windows/console_terminal.h"
#include "platform/windows/host_clock.h"
#include "platform/windows/host_texts.h"
#include "platform/windows/host_wait.h"
#include "platform/windows/output_calls.h"
#include "platform/windows/serial_host.h"
#include "platform/windows/serial_ports.h"
#include "platform/windows/standard_handles.h"
#include "platform/windows/standard_input.h"
#include "platform/windows/standard_output.h"
#include "platform/windows/wait_calls.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/window_hold.h"
#include "runtime/end_sequence.h"

namespace korvalin {
namespace {

// Starts korvalin on Windows and yields its exit status. The entry point turns the wide arguments
// into UTF-8, and the next step either answers the command line or comes here, to open the
// terminal, choose the input to watch, make the serial host and start the shared run. One wait
// object, owned by the caller, serves the run and then the hold that keeps the window open, so it
// must outlive both.
int runOnWindows(const CommandLine& line, const WindowsStandardHandles& handles,
                 WindowsHostWait& wait, const HostBasics& host) {
    OpenedTerminal opened;
    try {
        // The terminal comes before the serial host, so a refusal returns with no serial host
        // made.
        opened = openWindowsTerminal(handles.input, handles.output, handles.inputRedirected,
                                     handles.outputRedirected, smallestLayout);
    } catch (const TerminalRefused& refused) {
        return refuseTheStart(refused, wait, host);
    }
    WindowsStandardOutput standardOutput(systemOutputCalls(), handles.output);
    std::unique_ptr<WindowsStandardInput> standardInput;
    if (handles.inputRedirected) {
        // Made only for redirected input; otherwise the pointer stays null and the run is handed
        // null.
        standardInput = std::make_unique<WindowsStandardInput>(handles.input);
        wait.watchInput(standardInput->readyEvent());
    } else if (opened.keyboard != nullptr) {
        wait.watchConsole(*opened.keyboard);
    }
    // The lambda asks the wait each time it is called, so it gives the answer of that moment, not
    // of this one.
    const std::unique_ptr<WindowsSerialHost> serialHost =
        makeWindowsSerialHost(line.port, [&wait] { return wait.giveBackBy(); });
    WindowsHostClock clock;
    // The run gets references and pointers to these locals, so they must live until it returns.
    return runOnHost({clock,
                      wait,
                      *opened.terminal,
                      *serialHost,
                      handles.outputRedirected ? &standardOutput : nullptr,
                      standardInput.get(),
                      {}},
                     host, line.choices);
}

// The window korvalin has to itself closes as it ends: the last lines stay until a key.
void holdTheWindow(HANDLE input, WindowsHostWait& wait) {
    // CONOUT$ names the console's screen even where standard output is redirected.
    const HANDLE screen =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (screen == INVALID_HANDLE_VALUE) {
        return;
    }
    ConsoleKeyboard keyboard(systemConsoleCalls(), input);
    wait.watchConsole(keyboard);
    WindowsTextOutput console(systemOutputCalls(), screen);
    awaitKeyToClose(systemConsoleCalls(), input, keyboard, wait, console);
    CloseHandle(screen);
}

int runOrAnswer(int argc, char** argv) {
    WindowsTextOutput out(systemOutputCalls(), GetStdHandle(STD_OUTPUT_HANDLE));
    WindowsTextOutput errors(systemOutputCalls(), GetStdHandle(STD_ERROR_HANDLE));
    const WindowsStandardHandles handles = standardHandlesAtStart();
    // Asked at start, while the shell that started korvalin, if any, still shares its console.
    const bool holdWindow = holdsTheWindowAtEnd(systemConsoleCalls(), handles.inputRedirected);
    // Made before the command line is read, since the hold needs it even when no run takes place.
    WindowsHostWait wait(systemWaitCalls());
    const HostBasics host{windowsHostTexts(), terminationExitStatus, findSerialPorts, out, errors};
    const CommandLine line = parseCommandLine(argc, argv, host.texts);
    const std::optional<int> answered = answerCommandLine(line, host);
    // Tests whether there is an answer, not its value: an answer of 0 still ends here with status
    // 0.
    const int status = answered ? *answered : runOnWindows(line, handles, wait, host);
    // After a termination request nothing waits for a key.
    if (holdWindow && !wait.termination()) {
        holdTheWindow(handles.input, wait);
    }
    return status;
}

}  // namespace
}  // namespace korvalin

// Wide, so a port name outside the ANSI code page arrives whole.
int wmain(int argc, wchar_t** argv) try {
    std::vector<std::string> arguments = korvalin::utf8Arguments(argc, argv);
    std::vector<char*> pointers;
    for (std::string& argument : arguments) {
        // Points into the strings' own storage, so the vector of arguments must not change while
        // the pointers are in use.
        pointers.push_back(argument.data());
    }
    // Ends the array as argv must end: with argc 2 it has three entries, the last null.
    pointers.push_back(nullptr);
    return korvalin::runOrAnswer(argc, pointers.data());
} catch (const std::bad_alloc&) {
    return korvalin::reportOutOfMemoryAtStart();
}
