// What the program cannot start without: descriptors and memory. Running out of either before
// the display is said in one line, and the terminal is left untouched.
#pragma once

namespace korvalin {

// Throws TerminalRefused naming what ran out when `error` (an errno value) says a descriptor or
// memory could not be had; returns otherwise.
void refuseIfOutOfResources(int error);

// For a call that gives no reason when it fails (the terminal's description, curses' start):
// throws TerminalRefused as above when no descriptor can be opened now.
void refuseIfOutOfDescriptors();

}  // namespace korvalin
