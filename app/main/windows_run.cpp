#include "app/main/windows_run.h"

#include "app/host_run.h"
#include "platform/windows/console_calls.h"
#include "platform/windows/console_terminal.h"
#include "platform/windows/output_calls.h"
#include "platform/windows/wait_calls.h"
#include "platform/windows/window_hold.h"
#include "platform/windows/windows_host_clock.h"
#include "platform/windows/windows_host_texts.h"
#include "platform/windows/windows_host_wait.h"
#include "platform/windows/windows_serial_host.h"
#include "platform/windows/windows_serial_ports.h"
#include "platform/windows/windows_standard_handles.h"
#include "platform/windows/windows_standard_input.h"
#include "platform/windows/windows_standard_output.h"

namespace korvalin {
namespace {

RunEnd runOnWindows(const CommandLine& line, const WindowsStandardHandles& handles, bool holdWindow,
                    const HostBasics& host) {
    // The control handler goes in before the terminal is opened, so a closed window is never
    // left to Windows' default, which ends the process without the end sequence.
    WindowsHostWait wait(systemWaitCalls());
    WindowsStandardOutput standardOutput(systemOutputCalls(), handles.output);
    OpenedTerminal opened;
    try {
        opened = openWindowsTerminal(handles.input, handles.output, handles.inputRedirected,
                                     handles.outputRedirected, smallestLayout);
    } catch (const TerminalRefused& refused) {
        return refuseTheStart(refused, wait, host);
    }
    reportMemoryFailuresFromHere();
    // Without a console of its own the keys come from standard input, whatever it is.
    std::unique_ptr<WindowsStandardInput> standardInput;
    if (handles.inputRedirected) {
        standardInput = std::make_unique<WindowsStandardInput>(handles.input);
        wait.watchInput(standardInput->readyEvent());
    } else if (opened.console != nullptr) {
        wait.watchConsole(opened.console->consoleKeyboard());
    }
    // A port slow to open says so on the blank screen's second row, which the layout drawn
    // once the port is open leaves blank too.
    const auto showOpening = [console = opened.console](std::string_view line) {
        if (console != nullptr) {
            console->showOver({2, 3}, line);
        }
    };
    const std::unique_ptr<WindowsSerialHost> serialHost = makeWindowsSerialHost(
        line.port, wait, [&wait] { return wait.giveBackBy(); }, showOpening);
    WindowsHostClock clock;
    // No terminal type to note after the end: the console is the only kind of screen. In a
    // window that closes with korvalin, the failure report's key is read by the hold, once the
    // lines after the end (the port's diagnosis) stand below the prompt too.
    return runOnHost({clock,
                      wait,
                      *opened.terminal,
                      *serialHost,
                      handles.outputRedirected ? &standardOutput : nullptr,
                      standardInput.get(),
                      {},
                      holdWindow},
                     host, line.choices);
}

}  // namespace

int runOnWindowsHost(int argc, char** argv) {
    const WindowsStandardHandles handles = standardHandlesAtStart();
    // Asked at start, while the shell that started korvalin, if any, still shares its console.
    const bool holdWindow = holdsTheWindowAtEnd(systemConsoleCalls(), handles.inputRedirected);
    WindowsTextOutput out(systemOutputCalls(), GetStdHandle(STD_OUTPUT_HANDLE));
    WindowsTextOutput errors(systemOutputCalls(), GetStdHandle(STD_ERROR_HANDLE));
    const HostBasics host{windowsHostTexts(), terminationExitStatus, findSerialPorts, out, errors};
    const RunEnd end = runCommandLine(
        argc, argv, host, endForWantOfMemory,
        [&](const CommandLine& line) { return runOnWindows(line, handles, holdWindow, host); });
    if (holdWindow && !end.lastWordTaken) {
        holdTheWindow(systemConsoleCalls(), systemOutputCalls(), systemWaitCalls(), handles.input,
                      end.keyOwed ? ClosePrompt::thereAlready : ClosePrompt::own);
    }
    return end.status;
}

}  // namespace korvalin
