#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/linux/linux_host_means.h"
#include "posix/host_wait_cases.h"

namespace korvalin {
namespace {

// Every signal this system has, by the numbers the kernel takes, is either taken by the wait as
// a request to end, or is one whose default action does not end the program, or is one the
// program keeps as it is (SIGKILL, SIGPIPE ignored, the crash signals left to crash restore).
TEST(LinuxEndingSignals, EverySignalWhoseDefaultActionEndsTheProgramIsTaken) {
    const int notEnding[] = {SIGCHLD, SIGCONT, SIGSTOP, SIGTSTP,
                             SIGTTIN, SIGTTOU, SIGURG,  SIGWINCH};
    const int kept[] = {SIGKILL, SIGPIPE, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
    std::vector<int> expected;
    for (int signal = 1; signal <= SIGRTMAX; ++signal) {
        struct sigaction found {};
        // The C library keeps a few numbers below SIGRTMIN for itself and refuses them.
        const bool exists = sigaction(signal, nullptr, &found) == 0;
        const auto among = [signal](const auto& list) {
            return std::find(std::begin(list), std::end(list), signal) != std::end(list);
        };
        if (exists && !among(notEnding) && !among(kept)) {
            expected.push_back(signal);
        }
    }
    const std::vector<int> taken = endingSignals(linuxWaitMeans().moreEndingSignals);
    EXPECT_EQ(taken, expected);

    PosixHostWait wait(linuxWaitMeans());
    for (int signal : taken) {
        struct sigaction installed {};
        ASSERT_EQ(sigaction(signal, nullptr, &installed), 0) << strsignal(signal);
        EXPECT_NE(installed.sa_handler, SIG_DFL) << strsignal(signal);
        EXPECT_NE(installed.sa_handler, SIG_IGN) << strsignal(signal);
    }
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Linux, PosixHostWaitCases, testing::Values(linuxWaitMeans));

}  // namespace korvalin
