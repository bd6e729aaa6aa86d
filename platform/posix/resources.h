// What the program cannot start without: descriptors and memory. Running out of either before
// the display is said in one line, and the terminal is left untouched.
#pragma once

namespace korvalin {

// Throws TerminalRefused naming what ran out when `error` (an errno value) says a descriptor or
// memory could not be had; returns otherwise.
void refuseIfOutOfResources(int error);

// Says on standard error that memory ran out and ends the program with status 1, allocating
// nothing: for the start, before the terminal is taken.
[[noreturn]] void endForWantOfMemory();

// For a call that gives no reason when it fails (the terminal's description, curses' start):
// throws TerminalRefused as above when no descriptor can be opened now.
void refuseIfOutOfDescriptors();

// For a curses or terminfo call that failed without saying why, errno as it left it: a
// descriptor or memory that could not be had is named as the cause.
void refuseForWantOfResources();

}  // namespace korvalin
