/*
 * Puts the terminal back when a fatal signal strikes, then lets that signal end the process.
 * Arming stores the descriptor, modes and escape text in globals for the handler and saves the
 * actions it replaces; disarming reinstates those, so it must follow an arming.
 */
#include "platform/linux/crash_restore.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace korvalin {

namespace {

constexpr std::array<int, 5> crashSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Written once before the handlers go in, read only by them.
int crashDescriptor = -1;
termios crashModes{};
std::array<char, 256> crashEscape{};
std::size_t crashEscapeLength = 0;
std::array<struct sigaction, crashSignals.size()> foundActions{};

// Calls only what POSIX permits inside a signal handler: tcsetattr, write and raise.
void restoreAndCrash(int signal) {
    tcsetattr(crashDescriptor, TCSANOW, &crashModes);
    for (std::size_t written = 0; written < crashEscapeLength;) {
        const ssize_t count =
            write(crashDescriptor, crashEscape.data() + written, crashEscapeLength - written);
        // Gives up on an error rather than loop, so the crash still goes through.
        if (count <= 0)
            break;
        written += static_cast<std::size_t>(count);
    }
    // The handler was reset as it was entered: this takes the default action.
    raise(signal);
}

}  // namespace

void armCrashRestore(int descriptor, const termios& modes, std::string_view escape) {
    crashDescriptor = descriptor;
    crashModes = modes;
    // An escape text over 256 bytes is cut to fit.
    crashEscapeLength = std::min(escape.size(), crashEscape.size());
    std::memcpy(crashEscape.data(), escape.data(), crashEscapeLength);
    struct sigaction action {};
    action.sa_handler = restoreAndCrash;
    // SA_NODEFER leaves the signal unblocked, so the handler's raise takes effect at once.
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < crashSignals.size(); ++i)
        sigaction(crashSignals[i], &action, &foundActions[i]);
}

void disarmCrashRestore() {
    for (std::size_t i = 0; i < crashSignals.size(); ++i)
        sigaction(crashSignals[i], &foundActions[i], nullptr);
}

}  // namespace korvalin
