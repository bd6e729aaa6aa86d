// The signals a test expects korvalin to take as a request to end.
#pragma once

#include <signal.h>

#include <algorithm>
#include <iterator>
#include <vector>

namespace korvalin::support {

// Every signal this system has, by the numbers the kernel takes, whose default action would end
// a program: all but those whose default action does not end it and those korvalin keeps as
// they are (SIGKILL, SIGPIPE ignored, the crash signals left to the crash restore). Linux's own
// (SIGPWR, SIGSTKFLT) only with `linuxOwn`: a host with POSIX's names alone does not know them.
inline std::vector<int> signalsThatEndAProgram(bool linuxOwn) {
    const int notEnding[] = {SIGCHLD, SIGCONT, SIGSTOP, SIGTSTP,
                             SIGTTIN, SIGTTOU, SIGURG,  SIGWINCH};
    const int kept[] = {SIGKILL, SIGPIPE, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
    const int linuxOnly[] = {SIGPWR, SIGSTKFLT};
    std::vector<int> signals;
    for (int signal = 1; signal <= SIGRTMAX; ++signal) {
        struct sigaction found {};
        const auto among = [signal](const auto& list) {
            return std::find(std::begin(list), std::end(list), signal) != std::end(list);
        };
        // The C library refuses the few numbers below SIGRTMIN it keeps for itself.
        if (sigaction(signal, nullptr, &found) == 0 && !among(notEnding) && !among(kept) &&
            (linuxOwn || !among(linuxOnly))) {
            signals.push_back(signal);
        }
    }
    return signals;
}

}  // namespace korvalin::support
