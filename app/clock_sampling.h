// Sampling the host's date and time through the operating system's date and time services.
#pragma once

#include <cstdint>
#include <optional>

#include "app/korvalin.h"
#include "platform/host_clock.h"

namespace korvalin {

constexpr std::int16_t dosInterrupt = 0x21;

// The operating system's date (2Ah) and time (2Ch) services, answered from the host clock's
// local time, or with `utc` from its UTC. A time call that follows a date call answers from the
// date call's instant, so one sample never pairs the date before midnight with the time after it.
class DosClockServices {
  public:
    DosClockServices(HostClock& clock, bool utc) : clock_(clock), utc_(utc) {}

    // Answers the service named in AH; other services leave the registers as they are.
    void call(RegisterRecord& registers);

  private:
    LocalDateTime readClock() { return utc_ ? clock_.utcNow() : clock_.localNow(); }

    HostClock& clock_;
    bool utc_;
    std::optional<LocalDateTime> dateInstant_;
};

// Raises software interrupt `interruptNumber` with the registers of `requestRegs` and stores
// those found after it in `replyRegs`. A number outside 0 to 255 raises nothing: it becomes
// -1 and the reply keeps what it held.
void callInterrupt(std::int16_t& interruptNumber, const RegisterRecord& requestRegs,
                   RegisterRecord& replyRegs, DosClockServices& dos);

// The program's one clock sample and the register records it is taken with; with `utc` the
// sample is UTC's date and time.
class ClockSampling {
  public:
    ClockSampling(HostClock& clock, bool utc) : dos_(clock, utc) {}

    void readDate();
    void readTime();
    // The time of day in seconds, with hundredths, from the time service.
    float secondsSinceMidnight();

    const ClockReading& reading() const { return reading_; }

  private:
    void callDos();

    DosClockServices dos_;
    RegisterRecord requestRegs_;
    RegisterRecord replyRegs_;
    ClockReading reading_;
};

}  // namespace korvalin
