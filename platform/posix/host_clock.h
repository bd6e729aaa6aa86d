#pragma once

#include "platform/host_clock.h"

namespace korvalin {

// The host's local time (its TZ rules) and its monotonic clock.
class PosixHostClock : public HostClock {
  public:
    LocalDateTime localNow() override;
    double monotonicSeconds() override;
    double secondsUntilNextWholeSecond() override;
};

}  // namespace korvalin
