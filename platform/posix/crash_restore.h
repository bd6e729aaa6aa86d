// The terminal and the port put back even when the program crashes.
#pragma once

#include <termios.h>

#include <string_view>

namespace korvalin {

// Until disarmed, SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT (an uncaught exception ends in
// abort) put `modes` back on `descriptor` and write `escape` to it, then pass the signal on to
// the action that was there before (a sanitizer reports the crash), else take its default
// action. Everything is copied now, so the handler only makes async-signal-safe calls.
void armCrashRestore(int descriptor, const termios& modes, std::string_view escape);
void disarmCrashRestore();

// While the port is held, a crash also gives back its exclusive mode on `descriptor`, with the
// terminal armed or not: the descriptor's close alone leaves it set while another process (a
// simulated board) keeps the line open, and the next run would be refused.
void armCrashPortRelease(int descriptor);
void disarmCrashPortRelease();

}  // namespace korvalin
