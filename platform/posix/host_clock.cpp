/*
 * Reads the system clocks afresh on each call and keeps no state: real time for dates and the next
 * second, monotonic time for measuring intervals.
 */
#include "platform/posix/host_clock.h"

#include <ctime>

namespace korvalin {

LocalDateTime PosixHostClock::localNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    // tm counts years from 1900 and months from 0. The last field is hundredths: 987,654,321 ns
    // gives 98.
    return LocalDateTime{local.tm_year + 1900,
                         local.tm_mon + 1,
                         local.tm_mday,
                         local.tm_hour,
                         local.tm_min,
                         local.tm_sec,
                         static_cast<int>(now.tv_nsec / 10'000'000)};
}

double PosixHostClock::monotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double PosixHostClock::secondsUntilNextWholeSecond() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Exactly on a second this gives 1.0, not 0.
    return static_cast<double>(1'000'000'000 - now.tv_nsec) / 1e9;
}

}  // namespace korvalin
