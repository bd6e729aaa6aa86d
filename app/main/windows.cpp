// korvalin on Windows: the composition root, making the Windows parts and handing them to the
// run.
#include <cstdio>
#include <new>

#include "app/host_run.h"
#include "platform/windows/console_terminal.h"
#include "platform/windows/host_clock.h"
#include "platform/windows/host_wait.h"
#include "platform/windows/serial_host.h"
#include "platform/windows/serial_ports.h"
#include "platform/windows/standard_handles.h"
#include "platform/windows/standard_input.h"
#include "platform/windows/standard_output.h"
#include "runtime/end_sequence.h"

namespace korvalin {
namespace {

int runOnWindows(const std::string& portOption) {
    const WindowsStandardHandles handles = standardHandlesAtStart();
    WindowsHostWait wait;
    OpenedConsole opened;
    try {
        opened = openConsole(handles.input, handles.output, handles.inputRedirected,
                             handles.outputRedirected, smallestLayout);
    } catch (const TerminalRefused& refused) {
        std::fprintf(stderr, "%s\n", refused.message.c_str());
        return exitFailure;
    }
    WindowsStandardOutput standardOutput(handles.output);
    std::unique_ptr<WindowsStandardInput> standardInput;
    if (handles.inputRedirected) {
        standardInput = std::make_unique<WindowsStandardInput>(handles.input);
        wait.watchInput(standardInput->readyEvent());
    } else if (opened.keyboard != nullptr) {
        wait.watchConsole(*opened.keyboard);
    }
    const std::unique_ptr<WindowsSerialHost> serialHost =
        makeWindowsSerialHost(portOption, [] { return std::optional<long long>{}; });
    WindowsHostClock clock;
    const int status =
        runOnHost({clock, wait, *opened.terminal, *serialHost,
                   handles.outputRedirected ? &standardOutput : nullptr, standardInput.get()});
    // After the console is restored, so these lines stay above the prompt.
    if (const std::optional<PortProblem>& note = serialHost->note()) {
        writePortDiagnosis(*note);
    }
    if (const std::optional<PortProblem>& problem = serialHost->problem()) {
        writePortDiagnosis(*problem);
    }
    standardOutput.reportLostOutput();
    return status;
}

}  // namespace
}  // namespace korvalin

int main(int argc, char** argv) try {
    const korvalin::CommandLine line = korvalin::parseCommandLine(argc, argv);
    if (const auto answered = korvalin::answerCommandLine(line, korvalin::findSerialPorts)) {
        return *answered;
    }
    return korvalin::runOnWindows(line.port);
} catch (const std::bad_alloc&) {
    return korvalin::reportOutOfMemoryAtStart();
}
