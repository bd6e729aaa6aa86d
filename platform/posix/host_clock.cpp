/*
 * Reads the host's clocks for PosixHostClock. Both calendar readings go through dateTimeAt, which
 * splits one timespec into local or UTC fields, while the monotonic reading is plain seconds for
 * measuring spans.
 */
#include "platform/posix/host_clock.h"

namespace korvalin {

namespace {

timespec realTimeNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

}  // namespace

LocalDateTime dateTimeAt(const timespec& instant, bool utc) {
    tm fields{};
    if (utc) {
        gmtime_r(&instant.tv_sec, &fields);
    } else {
        localtime_r(&instant.tv_sec, &fields);
    }
    // tm counts years from 1900 and months from 0. The last field is hundredths, cut and not
    // rounded: 987'654'321 ns gives 98.
    return LocalDateTime{fields.tm_year + 1900,
                         fields.tm_mon + 1,
                         fields.tm_mday,
                         fields.tm_hour,
                         fields.tm_min,
                         fields.tm_sec,
                         static_cast<int>(instant.tv_nsec / 10'000'000)};
}

LocalDateTime PosixHostClock::localNow() {
    return dateTimeAt(realTimeNow(), false);
}

LocalDateTime PosixHostClock::utcNow() {
    return dateTimeAt(realTimeNow(), true);
}

double PosixHostClock::monotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double PosixHostClock::secondsUntilNextWholeSecond() {
    const timespec now = realTimeNow();
    // Above 0 and at most 1: 250'000'000 ns gives 0.75, an exact second gives 1.
    return static_cast<double>(1'000'000'000 - now.tv_nsec) / 1e9;
}

}  // namespace korvalin
