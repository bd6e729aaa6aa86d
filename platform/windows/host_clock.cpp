/*
 * Reads calendar time as a SYSTEMTIME, which one helper converts for local time and UTC alike, and
 * elapsed time from the performance counter, which setting the system clock does not move.
 */
#include "platform/windows/host_clock.h"

namespace korvalin {

LocalDateTime localDateTimeFrom(const SYSTEMTIME& time) {
    // The integer division cuts: 999 ms gives 99, never 100.
    return LocalDateTime{time.wYear,
                         time.wMonth,
                         time.wDay,
                         time.wHour,
                         time.wMinute,
                         time.wSecond,
                         time.wMilliseconds / 10};
}

LocalDateTime WindowsHostClock::localNow() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return localDateTimeFrom(now);
}

LocalDateTime WindowsHostClock::utcNow() {
    SYSTEMTIME now{};
    GetSystemTime(&now);
    return localDateTimeFrom(now);
}

double WindowsHostClock::monotonicSeconds() {
    LARGE_INTEGER count{};
    LARGE_INTEGER frequency{};
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}

double WindowsHostClock::secondsUntilNextWholeSecond() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    // Ranges from 1.0 on the second down to 0.001, never zero: 250 ms gives 0.75.
    return static_cast<double>(1000 - now.wMilliseconds) / 1000.0;
}

}  // namespace korvalin
