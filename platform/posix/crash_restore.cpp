#include "platform/posix/crash_restore.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

namespace korvalin {

namespace {

constexpr std::array<int, 5> crashSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Written while crashDescriptor is -1, read only by the handlers.
termios crashModes{};
std::array<char, 256> crashEscape{};
std::size_t crashEscapeLength = 0;
std::array<struct sigaction, crashSignals.size()> foundActions{};
// The terminal and the held port, or -1; set and cleared while the handlers may run.
std::atomic<int> crashDescriptor{-1};
std::atomic<int> crashPort{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");
bool handlersIn = false;

// Passes the crash on to the action that was there before: a sanitizer's report, or the
// default action (the core and the shell's word on the crash).
void passOn(int signal, siginfo_t* info, void* context) {
    const auto at = std::find(crashSignals.begin(), crashSignals.end(), signal);
    const struct sigaction& found =
        foundActions[static_cast<std::size_t>(at - crashSignals.begin())];
    sigaction(signal, &found, nullptr);
    if ((found.sa_flags & SA_SIGINFO) != 0 && found.sa_sigaction != nullptr) {
        found.sa_sigaction(signal, info, context);
    } else if (found.sa_handler != SIG_DFL && found.sa_handler != SIG_IGN) {
        found.sa_handler(signal);
    }
    // Nothing was there, or it returned: the default action ends the program.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(signal, &standard, nullptr);
    raise(signal);
}

void restoreAndCrash(int signal, siginfo_t* info, void* context) {
    if (const int terminal = crashDescriptor.load(); terminal >= 0) {
        tcsetattr(terminal, TCSANOW, &crashModes);
        for (std::size_t written = 0; written < crashEscapeLength;) {
            const ssize_t count =
                write(terminal, crashEscape.data() + written, crashEscapeLength - written);
            if (count <= 0)
                break;
            written += static_cast<std::size_t>(count);
        }
    }
    if (const int port = crashPort.load(); port >= 0) {
        ioctl(port, TIOCNXCL);
    }
    passOn(signal, info, context);
}

// The handlers are in while the terminal or the port is armed.
void putHandlersIn() {
    if (handlersIn)
        return;
    struct sigaction action {};
    action.sa_sigaction = restoreAndCrash;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < crashSignals.size(); ++i)
        sigaction(crashSignals[i], &action, &foundActions[i]);
    handlersIn = true;
}

void takeHandlersOutWhenUnarmed() {
    if (!handlersIn || crashDescriptor >= 0 || crashPort >= 0)
        return;
    for (std::size_t i = 0; i < crashSignals.size(); ++i)
        sigaction(crashSignals[i], &foundActions[i], nullptr);
    handlersIn = false;
}

}  // namespace

void armCrashRestore(int descriptor, const termios& modes, std::string_view escape) {
    crashDescriptor.store(-1);
    crashModes = modes;
    crashEscapeLength = std::min(escape.size(), crashEscape.size());
    std::memcpy(crashEscape.data(), escape.data(), crashEscapeLength);
    crashDescriptor.store(descriptor);
    putHandlersIn();
}

void disarmCrashRestore() {
    crashDescriptor.store(-1);
    takeHandlersOutWhenUnarmed();
}

void armCrashPortRelease(int descriptor) {
    crashPort.store(descriptor);
    putHandlersIn();
}

void disarmCrashPortRelease() {
    crashPort.store(-1);
    takeHandlersOutWhenUnarmed();
}

}  // namespace korvalin
