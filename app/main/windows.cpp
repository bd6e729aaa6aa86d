// korvalin on Windows: the composition root, making the Windows parts and handing them to the
// run.
#include <new>
#include <string>
#include <vector>

#include "app/host_run.h"
#include "platform/windows/console_terminal.h"
#include "platform/windows/host_clock.h"
#include "platform/windows/host_wait.h"
#include "platform/windows/output_calls.h"
#include "platform/windows/serial_host.h"
#include "platform/windows/serial_ports.h"
#include "platform/windows/standard_handles.h"
#include "platform/windows/standard_input.h"
#include "platform/windows/standard_output.h"
#include "platform/windows/wait_calls.h"
#include "platform/windows/wide_text.h"
#include "runtime/end_sequence.h"

namespace korvalin {
namespace {

int runOnWindows(const std::string& portOption, TextOutput& errors) {
    const WindowsStandardHandles handles = standardHandlesAtStart();
    WindowsHostWait wait(systemWaitCalls());
    OpenedConsole opened;
    try {
        opened = openConsole(handles.input, handles.output, handles.inputRedirected,
                             handles.outputRedirected, smallestLayout);
    } catch (const TerminalRefused& refused) {
        errors.write(refused.message + "\n");
        return exitFailure;
    }
    WindowsStandardOutput standardOutput(systemOutputCalls(), handles.output);
    std::unique_ptr<WindowsStandardInput> standardInput;
    if (handles.inputRedirected) {
        standardInput = std::make_unique<WindowsStandardInput>(handles.input);
        wait.watchInput(standardInput->readyEvent());
    } else if (opened.keyboard != nullptr) {
        wait.watchConsole(*opened.keyboard);
    }
    const std::unique_ptr<WindowsSerialHost> serialHost =
        makeWindowsSerialHost(portOption, [&wait] { return wait.giveBackBy(); });
    WindowsHostClock clock;
    int status =
        runOnHost({clock, wait, *opened.terminal, *serialHost,
                   handles.outputRedirected ? &standardOutput : nullptr, standardInput.get()});
    // After the console is restored, so these lines stay above the prompt.
    if (const std::optional<PortProblem>& note = serialHost->note()) {
        writePortDiagnosis(*note, errors);
    }
    if (const std::optional<PortProblem>& problem = serialHost->problem()) {
        writePortDiagnosis(*problem, errors);
    }
    standardOutput.reportLostOutput(errors);
    if (const std::optional<DWORD> failure = wait.failure()) {
        errors.write(
            "korvalin: waiting for input failed: " + systemOutputCalls().systemMessage(*failure) +
            " (error " + std::to_string(*failure) + ")\n");
        status = exitFailure;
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
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    korvalin::WindowsTextOutput out(korvalin::systemOutputCalls(), GetStdHandle(STD_OUTPUT_HANDLE));
    korvalin::WindowsTextOutput errors(korvalin::systemOutputCalls(),
                                       GetStdHandle(STD_ERROR_HANDLE));
    const korvalin::CommandLine line = korvalin::parseCommandLine(argc, pointers.data());
    if (const auto answered =
            korvalin::answerCommandLine(line, korvalin::findSerialPorts, out, errors)) {
        return *answered;
    }
    return korvalin::runOnWindows(line.port, errors);
} catch (const std::bad_alloc&) {
    return korvalin::reportOutOfMemoryAtStart();
}
