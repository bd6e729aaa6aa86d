// The host's clocks.
#pragma once

namespace korvalin {

// A calendar date and time of day, as one of the host's clocks reads it.
struct LocalDateTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int hundredths = 0;

    friend bool operator==(const LocalDateTime&, const LocalDateTime&) = default;
};

class HostClock {
  public:
    virtual ~HostClock() = default;
    // The local date and time, by the host's time-zone rules, read at one instant.
    virtual LocalDateTime localNow() = 0;
    // The date and time in UTC, whatever the host's time zone, read at one instant.
    virtual LocalDateTime utcNow() = 0;
    // Seconds on a clock that no step of the host's date and time moves.
    virtual double monotonicSeconds() = 0;
    // How long until the host's time of day reaches its next whole second.
    virtual double secondsUntilNextWholeSecond() = 0;
};

}  // namespace korvalin
