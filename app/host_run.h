// The run every host shares: the program, then its end sequence, on the parts the host's
// composition root made; and the command line's answers that need no run.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "app/usage.h"
#include "platform/host_clock.h"
#include "platform/host_wait.h"
#include "platform/keyboard.h"
#include "platform/serial_device.h"
#include "platform/terminal.h"
#include "platform/text_output.h"
#include "platform/text_sink.h"

namespace korvalin {

// The smallest screen the layout fits on.
constexpr TerminalSize smallestLayout{16, 48};

struct HostParts {
    HostClock& clock;
    HostWait& wait;
    Terminal& terminal;
    SerialHost& serialHost;
    // Standard output and input when they are not the terminal; null when they are.
    TextSink* redirectedOutput;
    ByteInput* redirectedInput;
};

// Runs the program and then the end sequence, once; returns the exit status. What the host
// says after the end (the port's diagnosis) is its own.
int runOnHost(const HostParts& host);

// The answer for every action but run (the help, the version, the port list the host finds, a
// usage error) on standard output or standard error, as an exit status; none for run.
std::optional<int> answerCommandLine(const CommandLine& line,
                                     const std::function<std::vector<FoundPort>()>& findPorts,
                                     TextOutput& out, TextOutput& errors);

}  // namespace korvalin
