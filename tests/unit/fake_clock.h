// A host clock for tests: the time of day and the monotonic clock move only when told to,
// or when a pause sleeps.
#pragma once

#include <cmath>
#include <vector>

#include "app/download.h"
#include "platform/host_clock.h"

namespace korvalin::fakes {

// The time of day runs from `start` (and in UTC from `utcStart`), moved on by timeOfDayOffset
// seconds; the date follows midnight.
class FakeClock : public HostClock, public PauseClock {
  public:
    LocalDateTime start{2024, 3, 9, 14, 5, 7, 0};
    // The same instant in UTC, as Newfoundland's winter time (UTC-3:30) has it.
    LocalDateTime utcStart{2024, 3, 9, 17, 35, 7, 0};
    double timeOfDayOffset = 0;  // seconds added to the start instant
    double monotonic = 1000;
    std::vector<double> sleeps;

    void advance(double seconds) {
        timeOfDayOffset += seconds;
        monotonic += seconds;
    }
    // A step of the host clock that the monotonic clock does not see.
    void stepHostClock(double seconds) { timeOfDayOffset += seconds; }

    LocalDateTime localNow() override { return movedOn(start); }
    LocalDateTime utcNow() override { return movedOn(utcStart); }
    double monotonicSeconds() override { return monotonic; }
    double secondsUntilNextWholeSecond() override {
        return 1.0 - (timeOfDayOffset - std::floor(timeOfDayOffset));
    }

    float secondsSinceMidnight() override {
        const LocalDateTime now = localNow();
        return static_cast<float>((now.hour * 3600 + now.minute * 60 + now.second) +
                                  now.hundredths / 100.0L);
    }
    void sleepFor(double seconds) override {
        sleeps.push_back(seconds);
        advance(seconds);
    }

  private:
    LocalDateTime movedOn(const LocalDateTime& from) const {
        const double startSeconds =
            from.hour * 3600.0 + from.minute * 60.0 + from.second + from.hundredths / 100.0;
        double total = startSeconds + timeOfDayOffset + 1e-9;
        LocalDateTime now = from;
        while (total >= 86400) {
            total -= 86400;
            nextDay(now);
        }
        const long hundredths = static_cast<long>(std::floor(total * 100));
        now.hour = static_cast<int>(hundredths / 360000);
        now.minute = static_cast<int>(hundredths / 6000 % 60);
        now.second = static_cast<int>(hundredths / 100 % 60);
        now.hundredths = static_cast<int>(hundredths % 100);
        return now;
    }

    static void nextDay(LocalDateTime& date) {
        static constexpr int daysIn[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        if (++date.day > daysIn[date.month - 1]) {
            date.day = 1;
            if (++date.month > 12) {
                date.month = 1;
                ++date.year;
            }
        }
    }
};

}  // namespace korvalin::fakes
