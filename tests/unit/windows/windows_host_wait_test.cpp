#include <gtest/gtest.h>

#include "platform/windows/host_clock.h"
#include "platform/windows/host_wait.h"

namespace korvalin {
namespace {

TEST(WindowsWait, OnlyClosingLoggingOffAndShuttingDownEndTheProgram) {
    EXPECT_FALSE(consoleControlEndsProgram(CTRL_C_EVENT));
    EXPECT_FALSE(consoleControlEndsProgram(CTRL_BREAK_EVENT));
    EXPECT_TRUE(consoleControlEndsProgram(CTRL_CLOSE_EVENT));
    EXPECT_TRUE(consoleControlEndsProgram(CTRL_LOGOFF_EVENT));
    EXPECT_TRUE(consoleControlEndsProgram(CTRL_SHUTDOWN_EVENT));
}

struct WindowsHostWaitTest : testing::Test {
    WindowsHostWaitTest() : ready(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        wait.watchInput(ready);
    }
    ~WindowsHostWaitTest() override { CloseHandle(ready); }

    WindowsHostClock clock;
    WindowsHostWait wait;
    HANDLE ready;
};

// Nothing wakes it: it lasts its whole length, and no termination is noted.
TEST_F(WindowsHostWaitTest, AWaitWithNothingToWakeItLastsItsLength) {
    const double start = clock.monotonicSeconds();
    EXPECT_EQ(wait.waitForEvent(0.3, true), HostWait::Wake::timeout);
    EXPECT_GE(clock.monotonicSeconds() - start, 0.29);
    EXPECT_EQ(wait.termination(), std::nullopt);
}

TEST_F(WindowsHostWaitTest, WaitingInputWakesItOnlyWhenInputIsWatched) {
    SetEvent(ready);
    const double start = clock.monotonicSeconds();
    EXPECT_EQ(wait.waitForEvent(30.0, true), HostWait::Wake::input);
    EXPECT_LT(clock.monotonicSeconds() - start, 10.0);
    EXPECT_EQ(wait.waitForEvent(0.05, false), HostWait::Wake::timeout);
}

}  // namespace
}  // namespace korvalin
