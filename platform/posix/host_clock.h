#pragma once

#include <ctime>

#include "platform/host_clock.h"

namespace korvalin {

// The calendar date and time of `instant`: by the host's TZ rules, or in UTC.
LocalDateTime dateTimeAt(const timespec& instant, bool utc);

// The host's local time (its TZ rules), UTC, and its monotonic clock.
class PosixHostClock : public HostClock {
  public:
    LocalDateTime localNow() override;
    LocalDateTime utcNow() override;
    double monotonicSeconds() override;
    double secondsUntilNextWholeSecond() override;
};

}  // namespace korvalin
