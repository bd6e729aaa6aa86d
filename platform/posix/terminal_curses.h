// The terminal of a POSIX host, driven through ncursesw.
#pragma once

#include <memory>
#include <string>

#include "platform/posix/host_means.h"
#include "platform/terminal.h"

namespace korvalin {

class PosixHostWait;

struct OpenedTerminal {
    std::unique_ptr<Terminal> terminal;
    // Readable when a key arrives; -1 when there is no terminal.
    int inputDescriptor;
    // A line for standard error after the end when the screen was drawn for a terminal type
    // other than the one the environment names; empty otherwise.
    std::string noteAfterEnd;
};

// The terminal on standard output when that is a terminal, else the controlling terminal
// (/dev/tty), else a terminal of 25 by 80 that shows nothing and has no keys. Throws
// TerminalRefused for a terminal smaller than `smallest`, one that cannot place the cursor
// or clear the screen, or one that cannot be started, and when the descriptors or the memory
// for it cannot be had. Started in the background, it first waits, stopped, for the
// foreground (TerminationRequested when asked to end meanwhile). Signal dispositions are left
// as they were found. Its output is passed on inside `wait`, through a file of `means`.
OpenedTerminal openPosixTerminal(bool outputRedirected, TerminalSize smallest, PosixHostWait& wait,
                                 const DescriptorMeans& means);

}  // namespace korvalin
