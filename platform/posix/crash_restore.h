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

// Until disarmed, the same crashes first give back the exclusive mode of the serial port
// `descriptor`: the kernel lets its lock go with the process, but a tty that another process
// still holds open keeps the mode, and would refuse every other user.
void armCrashPortRelease(int descriptor);
void disarmCrashPortRelease();

}  // namespace korvalin
