// The run every host shares: the command line's answers that need no run, and the program with
// its end sequence and what the user is told after it, on the parts the host's composition root
// made.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/usage.h"
#include "platform/host_clock.h"
#include "platform/host_texts.h"
#include "platform/host_wait.h"
#include "platform/keyboard.h"
#include "platform/serial_device.h"
#include "platform/terminal.h"
#include "platform/text_output.h"
#include "platform/text_sink.h"

namespace korvalin {

// The smallest screen the layout fits on.
constexpr TerminalSize smallestLayout{16, 48};

// What a host gives korvalin before anything runs: its words, its exit statuses, its port
// list, and standard output and standard error as it writes text to them.
struct HostBasics {
    const HostTexts& texts;
    int (*terminationExitStatus)(TerminationReason reason);
    std::function<std::vector<FoundPort>()> findPorts;
    TextOutput& out;
    TextOutput& errors;
};

// The parts of one run, made by the host's composition root.
struct HostParts {
    HostClock& clock;
    HostWait& wait;
    Terminal& terminal;
    SerialHost& serialHost;
    // Standard output and input when they are not the terminal; null when they are.
    TextSink* redirectedOutput;
    ByteInput* redirectedInput;
    // A line for standard error after the end (the terminal type the screen was drawn for);
    // empty for none.
    std::string noteAfterEnd;
};

// The answer for every action but run (the help, the version, the port list the host finds, a
// usage error) on standard output or standard error, as an exit status; none for run.
std::optional<int> answerCommandLine(const CommandLine& line, const HostBasics& host);

// Runs the program, as the command line's `choices` say, and then the end sequence, once; then,
// after the terminal is restored, so that they stay above the shell's prompt, the lines about the
// port, standard output and the wait. Returns the exit status.
int runOnHost(const HostParts& parts, const HostBasics& host, const RunChoices& choices);

// A start refused before the display: the host's signals given back, so that a standard error
// that is not read cannot hold up the end, and the line on standard error. Returns the exit
// status.
int refuseTheStart(const TerminalRefused& refused, HostWait& wait, const HostBasics& host);

}  // namespace korvalin
