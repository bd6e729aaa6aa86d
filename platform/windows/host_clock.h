// The host's clocks on Windows.
#pragma once

#include <windows.h>

#include "platform/host_clock.h"

namespace korvalin {

// The date and time a SYSTEMTIME holds, its milliseconds cut to hundredths.
LocalDateTime localDateTimeFrom(const SYSTEMTIME& time);

class WindowsHostClock final : public HostClock {
  public:
    // GetLocalTime reads date and time at one instant, by the host's time-zone rules.
    LocalDateTime localNow() override;
    // GetSystemTime reads UTC's date and time at one instant.
    LocalDateTime utcNow() override;
    double monotonicSeconds() override;
    double secondsUntilNextWholeSecond() override;
};

}  // namespace korvalin
