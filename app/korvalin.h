// The program's own values: the clock sample and the register records that the operating
// system's services are called with.
#pragma once

#include <cstdint>

namespace korvalin {

// One sample of the host's date and time, as the display shows it and the download sends it.
struct ClockReading {
    std::int16_t hour = 0;
    std::int16_t minute = 0;
    std::int16_t second = 0;
    std::int16_t day = 0;
    std::int16_t month = 0;
    std::int16_t yearOffset = 0;  // calendar year minus 2000

    friend bool operator==(const ClockReading&, const ClockReading&) = default;
};

// The processor registers exchanged with a software interrupt.
struct RegisterRecord {
    std::uint16_t ax = 0;
    std::uint16_t bx = 0;
    std::uint16_t cx = 0;
    std::uint16_t dx = 0;
    std::uint16_t bp = 0;
    std::uint16_t si = 0;
    std::uint16_t di = 0;
    std::uint16_t flags = 0;

    friend bool operator==(const RegisterRecord&, const RegisterRecord&) = default;
};

}  // namespace korvalin
