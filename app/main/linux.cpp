// korvalin on Linux: the composition root, making the Linux parts and handing them to the run.
#include <new>

#include "app/host_run.h"
#include "platform/linux/host_clock.h"
#include "platform/linux/host_texts.h"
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

int runOnLinux(const std::string& portOption, const HostBasics& host) {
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
        return refuseTheStart(refused, wait, host);
    } catch (const TerminationRequested& requested) {
        return host.terminationExitStatus(requested.reason);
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
    return runOnHost({clock, wait, *opened.terminal, *serialHost,
                      handles.outputRedirected ? &standardOutput : nullptr,
                      keysFromStandardInput ? &standardInput : nullptr, opened.noteAfterEnd},
                     host);
}

}  // namespace
}  // namespace korvalin

int main(int argc, char** argv) try {
    // Until the display, memory that runs out ends the program with one line, at once: even
    // the exception that would say so needs memory.
    std::set_new_handler(korvalin::endForWantOfMemory);
    korvalin::openClosedStandardHandles();
    korvalin::StdioOutput out(stdout);
    korvalin::StdioOutput errors(stderr);
    const korvalin::HostBasics host{
        korvalin::linuxHostTexts(), korvalin::terminationExitStatus,
        [] { return korvalin::findSerialPorts(korvalin::hostSystemRoots()); }, out, errors};
    const korvalin::CommandLine line = korvalin::parseCommandLine(argc, argv, host.texts);
    if (const std::optional<int> answered = korvalin::answerCommandLine(line, host)) {
        return *answered;
    }
    return korvalin::runOnLinux(line.port, host);
} catch (const std::bad_alloc&) {
    return korvalin::reportOutOfMemoryAtStart();
}
