// korvalin on Linux: the composition root, making the Linux parts and handing them to the run.
#include <cstdio>
#include <new>

#include "app/host_run.h"
#include "platform/linux/host_clock.h"
#include "platform/linux/host_wait.h"
#include "platform/linux/serial_host.h"
#include "platform/linux/serial_ports.h"
#include "platform/linux/standard_handles.h"
#include "platform/linux/standard_input.h"
#include "platform/linux/standard_output.h"
#include "platform/linux/terminal_curses.h"
#include "runtime/end_sequence.h"

namespace korvalin {
namespace {

int runOnLinux(const std::string& portOption) {
    const StandardHandles handles = standardHandlesAtStart();
    // Handlers go in before the terminal is opened, so curses leaves them alone.
    LinuxHostWait wait;
    OpenedTerminal opened;
    try {
        opened = openHostTerminal(handles.outputRedirected, smallestLayout);
    } catch (const TerminalRefused& refused) {
        std::fprintf(stderr, "%s\n", refused.message.c_str());
        return exitFailure;
    }
    // Without a terminal of its own (output redirected, no controlling terminal) the keys come
    // from standard input, whatever it is. A terminal there is read as it is, a line at a time:
    // it is not korvalin's to change.
    const bool keysFromStandardInput = handles.inputRedirected || opened.inputDescriptor < 0;
    wait.watchInput(keysFromStandardInput ? 0 : opened.inputDescriptor);
    StandardOutput standardOutput;
    StandardInput standardInput;
    const std::unique_ptr<SerialHost> serialHost = makeLinuxSerialHost(portOption);
    LinuxHostClock clock;
    const int status = runOnHost({clock, wait, *opened.terminal, *serialHost,
                                  handles.outputRedirected ? &standardOutput : nullptr,
                                  keysFromStandardInput ? &standardInput : nullptr});
    // After the terminal is restored, so these lines stay above the shell's prompt.
    if (const std::optional<PortProblem>& problem = serialHost->problem()) {
        writePortDiagnosis(*problem, hostSystemRoots);
    }
    standardOutput.reportLostOutput();
    if (!opened.noteAfterEnd.empty()) {
        std::fprintf(stderr, "%s\n", opened.noteAfterEnd.c_str());
    }
    return status;
}

}  // namespace
}  // namespace korvalin

int main(int argc, char** argv) try {
    korvalin::openClosedStandardHandles();
    const korvalin::CommandLine line = korvalin::parseCommandLine(argc, argv);
    korvalin::StdioOutput out(stdout);
    korvalin::StdioOutput errors(stderr);
    if (const auto answered = korvalin::answerCommandLine(
            line, [] { return korvalin::findSerialPorts(korvalin::hostSystemRoots); }, out,
            errors)) {
        return *answered;
    }
    return korvalin::runOnLinux(line.port);
} catch (const std::bad_alloc&) {
    return korvalin::reportOutOfMemoryAtStart();
}
