#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <vector>

#include "ending_signals.h"
#include "platform/linux/linux_host_means.h"
#include "posix/host_wait_cases.h"

namespace korvalin {
namespace {

// Every signal this system has, by the numbers the kernel takes, is either taken by the wait as
// a request to end, or is one whose default action does not end the program, or is one the
// program keeps as it is (SIGKILL, SIGPIPE ignored, the crash signals left to crash restore).
TEST(LinuxEndingSignals, EverySignalWhoseDefaultActionEndsTheProgramIsTaken) {
    const std::vector<int> expected = support::signalsThatEndAProgram(true);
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
