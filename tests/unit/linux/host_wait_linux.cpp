#include <gtest/gtest.h>

#include <chrono>

#include "platform/linux/host_wait.h"

namespace korvalin {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The pauses between bytes rest on this: a wait never ends early by its own clock, whatever
// unit its length is given in.
TEST(LinuxHostWait, AWaitWithNothingToWakeItLastsItsWholeLength) {
    LinuxHostWait wait;
    for (const double seconds : {0.2, 0.05}) {
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(wait.waitForEvent(seconds, false), HostWait::Wake::timeout);
        EXPECT_GE(secondsSince(start), seconds);
    }
}

// As the shell shows a program a signal ended, the broken pipe's signal for a lost reader.
TEST(LinuxHostWait, EachTerminationEndsWith128AndItsSignal) {
    EXPECT_EQ(terminationExitStatus(TerminationReason::hangUp), 129);
    EXPECT_EQ(terminationExitStatus(TerminationReason::interrupted), 130);
    EXPECT_EQ(terminationExitStatus(TerminationReason::quit), 131);
    EXPECT_EQ(terminationExitStatus(TerminationReason::outputClosed), 141);
    EXPECT_EQ(terminationExitStatus(TerminationReason::terminated), 143);
}

}  // namespace
}  // namespace korvalin
