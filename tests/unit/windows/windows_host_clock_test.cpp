#include <gtest/gtest.h>

#include "platform/windows/host_clock.h"

namespace korvalin {
namespace {

TEST(WindowsClock, TheLocalTimeKeepsItsFieldsAndCutsMillisecondsToHundredths) {
    const struct {
        WORD milliseconds;
        int hundredths;
    } cases[] = {{0, 0}, {9, 0}, {10, 1}, {505, 50}, {999, 99}};
    for (const auto& c : cases) {
        SYSTEMTIME time{};
        time.wYear = 2099;
        time.wMonth = 12;
        time.wDay = 31;
        time.wHour = 23;
        time.wMinute = 59;
        time.wSecond = 58;
        time.wMilliseconds = c.milliseconds;
        EXPECT_EQ(localDateTimeFrom(time), (LocalDateTime{2099, 12, 31, 23, 59, 58, c.hundredths}));
    }
}

// The file time of a reading, milliseconds from its hundredths.
ULONGLONG fileTimeOf(const LocalDateTime& reading) {
    SYSTEMTIME time{};
    time.wYear = static_cast<WORD>(reading.year);
    time.wMonth = static_cast<WORD>(reading.month);
    time.wDay = static_cast<WORD>(reading.day);
    time.wHour = static_cast<WORD>(reading.hour);
    time.wMinute = static_cast<WORD>(reading.minute);
    time.wSecond = static_cast<WORD>(reading.second);
    time.wMilliseconds = static_cast<WORD>(reading.hundredths * 10);
    FILETIME file{};
    EXPECT_TRUE(SystemTimeToFileTime(&time, &file));
    return (ULONGLONG{file.dwHighDateTime} << 32) | file.dwLowDateTime;
}

// The UTC reading lies between two readings of the system time around it, whatever the time
// zone set in Windows.
TEST(WindowsClock, TheUtcReadingIsTheSystemTime) {
    WindowsHostClock clock;
    FILETIME before{};
    GetSystemTimeAsFileTime(&before);
    const ULONGLONG reading = fileTimeOf(clock.utcNow());
    FILETIME after{};
    GetSystemTimeAsFileTime(&after);
    constexpr ULONGLONG hundredth = 100'000;  // in 100 ns units
    EXPECT_GE(reading + hundredth, (ULONGLONG{before.dwHighDateTime} << 32) | before.dwLowDateTime);
    EXPECT_LE(reading, (ULONGLONG{after.dwHighDateTime} << 32) | after.dwLowDateTime);
}

// Against the host itself: the next whole second is never more than a second away, and the
// monotonic clock does not run backwards.
TEST(WindowsClock, TheHostClocksAgreeWithThemselves) {
    WindowsHostClock clock;
    const LocalDateTime now = clock.localNow();
    EXPECT_GE(now.year, 2000);
    EXPECT_LT(now.hundredths, 100);
    const double untilNext = clock.secondsUntilNextWholeSecond();
    EXPECT_GT(untilNext, 0.0);
    EXPECT_LE(untilNext, 1.0);
    const double first = clock.monotonicSeconds();
    EXPECT_LE(first, clock.monotonicSeconds());
}

}  // namespace
}  // namespace korvalin
