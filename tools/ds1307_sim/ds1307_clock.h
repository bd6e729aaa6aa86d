// The DS1307's timekeeping registers 00h-07h and the countdown that advances them once a
// second. Time is given to it from outside, so a caller can run it on any time base.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace korvalin::board {

// Microseconds on the caller's time base.
using Micros = std::int64_t;

inline constexpr Micros microsPerSecond = 1'000'000;

class Ds1307Clock {
  public:
    // Seconds, minutes, hours, day of week, date, month, year, control.
    static constexpr std::size_t registerCount = 8;
    using Registers = std::array<std::uint8_t, registerCount>;
    static constexpr std::uint8_t clockHalt = 0x80;   // seconds, bit 7
    static constexpr std::uint8_t twelveHour = 0x40;  // hours, bit 6
    static constexpr std::uint8_t afternoon = 0x20;   // hours, bit 5 in 12-hour mode
    // A chip powered up for the first time: 01/01/00, day 1, 00:00:00 with the clock halted,
    // square-wave output off.
    static constexpr Registers powerOn = {0x80, 0x00, 0x00, 0x01, 0x01, 0x01, 0x00, 0x03};

    explicit Ds1307Clock(Micros now = 0) : now_(now), secondStart_(now) {}

    // Counts every second completed by `now` (never earlier than the time before); a halted
    // clock does not count.
    void advanceTo(Micros now);
    // Writes one register at the time last advanced to. Writing the seconds restarts the
    // countdown, so the next second completes a full second later.
    void write(std::size_t address, std::uint8_t value);

    const Registers& registers() const { return registers_; }
    bool halted() const { return (registers_[0] & clockHalt) != 0; }
    // How far the countdown is into the current second; 0 while halted.
    Micros intoSecond() const { return halted() ? 0 : now_ - secondStart_; }

  private:
    void countOneSecond();

    Registers registers_ = powerOn;
    Micros now_;
    Micros secondStart_;
};

// "clock 07 05 14 06 09 03 24 03 time 2024-03-09 14:05:07.250 host 2024-03-09 14:05:07.112":
// the registers, the date and time they stand for (year 20YY, 24-hour count, with how far the
// countdown is into the second) and the host's local time at the same instant, given as
// microseconds since 1970-01-01 00:00 local time. A halted clock ends the line with " halted".
std::string clockLine(const Ds1307Clock& clock, Micros hostLocalTime);

// What a clock line says, as microseconds since 1970-01-01 00:00 local time: the time the
// registers stand for (a date the month lacks counts on into the next month) and the host's.
struct ClockReading {
    Micros board = 0;
    Micros host = 0;
    bool halted = false;
};
std::optional<ClockReading> readClockLine(const std::string& line);

// The host's local time now (the real-time clock in the TZ rules), as clockLine takes it.
Micros hostLocalNow();

}  // namespace korvalin::board
