// korvalin on a POSIX host: the composition root every POSIX host shares, making the POSIX
// parts with what the host's own root hands in, and giving them to the run.
#pragma once

#include <vector>

#include "platform/host_texts.h"
#include "platform/host_wait.h"
#include "platform/posix/host_means.h"
#include "platform/posix/posix_host_wait.h"
#include "platform/posix/tty_rules.h"
#include "platform/serial_device.h"

namespace korvalin {

// What a POSIX host has beyond POSIX, as its root chooses it.
struct PosixHostChoices {
    const HostTexts& texts;
    int (*terminationExitStatus)(TerminationReason reason);
    std::vector<FoundPort> (*findPorts)();
    // Made when the run starts: the wait takes the signals as it is made.
    WaitMeans (*waitMeans)();
    DescriptorMeans descriptors;
    const TtyRules& ttyRules;
};

// main's whole work: the command line's answer, or the run.
int runOnPosixHost(int argc, char** argv, const PosixHostChoices& host);

}  // namespace korvalin
