#include "platform/linux/host_means.h"

#include <gtest/gtest.h>

#include "posix/host_wait_cases.h"

namespace korvalin {
namespace {

// Linux's own signals end the program too, each with 128 + its number.
TEST(LinuxExitStatus, LinuxsOwnSignalsEndWith128AndTheirNumber) {
    EXPECT_EQ(linuxExitStatus(TerminationReason::hangUp), 129);
    EXPECT_EQ(linuxExitStatus(TerminationReason::outputClosed), 141);
    EXPECT_EQ(linuxExitStatus(TerminationReason::powerFailure), 128 + SIGPWR);
    EXPECT_EQ(linuxExitStatus(TerminationReason::stackFault), 128 + SIGSTKFLT);
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Linux, PosixHostWaitCases, testing::Values(linuxWaitMeans));

}  // namespace korvalin
