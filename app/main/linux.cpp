// korvalin on Linux: the composition root, making the Linux parts and handing them to the run.
#include <cstdio>
#include <new>

#include "app/host_run.h"
#include "platform/linux/host_clock.h"
#include "platform/linux/host_wait.h"
#include "platform/linux/resources.h"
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
    StandardOutput standardOutput;
    OpenedTerminal opened;
    try {
        if (handles.outputRedirected) {
            standardOutput.prepare();
        }
        opened = openHostTerminal(handles.outputRedirected, smallestLayout, wait);
    } catch (const TerminalRefused& refused) {
        // A standard error that is not read must not hold up the end: a signal ends it now.
        wait.giveSignalsBack();
        std::fprintf(stderr, "%s\n", refused.message.c_str());
        return exitFailure;
    } catch (const TerminationRequested& requested) {
        return terminationExitStatus(requested.reason);
    }
    // From here memory that runs out is reported as the program's failure, and the terminal is
    // put back.
    std::set_new_handler(nullptr);
    // Without a terminal of its own (output redirected, no controlling terminal) the keys come
    // from standard input, whatever it is. A terminal there is read as it is, a line at a time:
    // it is not korvalin's to change.
    const bool keysFromStandardInput = handles.inputRedirected || opened.inputDescriptor < 0;
    wait.watchInput(keysFromStandardInput ? 0 : opened.inputDescriptor);
    if (handles.outputRedirected) {
        wait.passOutput(standardOutput);
    }
    StandardInput standardInput;
    const std::unique_ptr<SerialHost> serialHost = makeLinuxSerialHost(portOption, wait);
    LinuxHostClock clock;
    int status = runOnHost({clock, wait, *opened.terminal, *serialHost,
                            handles.outputRedirected ? &standardOutput : nullptr,
                            keysFromStandardInput ? &standardInput : nullptr});
    // Nothing written is lost: standard output's reader gets the rest, for as long as it takes
    // to read it or until a signal asks the program to end.
    const bool endedBySignal = wait.termination().has_value();
    wait.passRemainingOutput();
    if (!endedBySignal && wait.termination()) {
        status = terminationExitStatus(*wait.termination());
    }
    wait.giveSignalsBack();
    // After the terminal is restored, so these lines stay above the shell's prompt.
    if (const std::optional<PortProblem>& problem = serialHost->problem()) {
        writePortDiagnosis(*problem, hostSystemRoots());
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
    // Until the display, memory that runs out ends the program with one line, at once: even
    // the exception that would say so needs memory.
    std::set_new_handler(korvalin::endForWantOfMemory);
    korvalin::openClosedStandardHandles();
    const korvalin::CommandLine line = korvalin::parseCommandLine(argc, argv);
    korvalin::StdioOutput out(stdout);
    korvalin::StdioOutput errors(stderr);
    if (const auto answered = korvalin::answerCommandLine(
            line, [] { return korvalin::findSerialPorts(korvalin::hostSystemRoots()); }, out,
            errors)) {
        return *answered;
    }
    return korvalin::runOnLinux(line.port);
} catch (const std::bad_alloc&) {
    return korvalin::reportOutOfMemoryAtStart();
}
