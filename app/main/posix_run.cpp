#include "app/main/posix_run.h"

#include <cstdio>
#include <new>

#include "app/host_run.h"
#include "platform/posix/host_clock.h"
#include "platform/posix/resources.h"
#include "platform/posix/serial_host.h"
#include "platform/posix/standard_handles.h"
#include "platform/posix/standard_input.h"
#include "platform/posix/standard_output.h"
#include "platform/posix/terminal_curses.h"
#include "runtime/end_sequence.h"

namespace korvalin {
namespace {

int runOnPosix(const CommandLine& line, const PosixHostChoices& choices, const HostBasics& host) {
    const PosixStandardHandles handles = standardHandlesAtStart();
    // Handlers go in before the terminal is opened, so curses leaves them alone.
    PosixHostWait wait(choices.waitMeans());
    PosixStandardOutput standardOutput(choices.descriptors);
    OpenedTerminal opened;
    try {
        if (handles.outputRedirected) {
            standardOutput.prepare();
        }
        opened =
            openPosixTerminal(handles.outputRedirected, smallestLayout, wait, choices.descriptors);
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
    PosixStandardInput standardInput;
    const std::unique_ptr<SerialHost> serialHost =
        makePosixSerialHost(line.port, wait, choices.ttyRules);
    PosixHostClock clock;
    return runOnHost({clock, wait, *opened.terminal, *serialHost,
                      handles.outputRedirected ? &standardOutput : nullptr,
                      keysFromStandardInput ? &standardInput : nullptr, opened.noteAfterEnd},
                     host, line.choices);
}

}  // namespace

int runOnPosixHost(int argc, char** argv, const PosixHostChoices& choices) try {
    // Until the display, memory that runs out ends the program with one line, at once: even
    // the exception that would say so needs memory.
    std::set_new_handler(endForWantOfMemory);
    openClosedStandardHandles();
    StdioOutput out(stdout);
    StdioOutput errors(stderr);
    const HostBasics host{choices.texts, choices.terminationExitStatus, choices.findPorts, out,
                          errors};
    const CommandLine line = parseCommandLine(argc, argv, host.texts);
    if (const std::optional<int> answered = answerCommandLine(line, host)) {
        return *answered;
    }
    return runOnPosix(line, choices, host);
} catch (const std::bad_alloc&) {
    return reportOutOfMemoryAtStart();
}

}  // namespace korvalin
