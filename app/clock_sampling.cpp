/*
 * Answers the date and time services from the host clock through a register record, and turns the
 * replies into the program's clock reading. A request goes from ClockSampling through
 * callInterrupt to DosClockServices::call, and comes back packed two values to a register. A date
 * call stores its instant and the next time call uses it up, so readDate has to come directly
 * before readTime for both to describe the same moment.
 */
#include "app/clock_sampling.h"

#include <algorithm>
#include <cstdint>

namespace korvalin {

namespace {

constexpr std::uint16_t getDate = 0x2A;
constexpr std::uint16_t getTime = 0x2C;
// Carry, parity, auxiliary carry, zero, sign, trap, interrupt-enable, direction, overflow.
constexpr std::uint16_t loadableFlags = 0x0FD5;

// The high value fills the upper byte: month 12 and day 25 give 0x0C19. The low value must lie
// within 0 to 255, or its bits would run into the high one.
std::uint16_t pack(int high, int low) {
    return static_cast<std::uint16_t>((high << 8) | low);
}

// The year register is 16 bits wide; a year beyond what it holds keeps to the nearest it can,
// so that it stays out of the clock's range rather than wrapping into it (67560 is not 2024).
// The bounds also leave the year minus 2000 within 16 bits.
std::uint16_t yearRegister(int year) {
    constexpr int latest = INT16_MAX;
    constexpr int earliest = INT16_MIN + 2000;
    return static_cast<std::uint16_t>(std::clamp(year, earliest, latest));
}

}  // namespace

void DosClockServices::call(RegisterRecord& registers) {
    switch (registers.ax >> 8) {
        case getDate: {
            const LocalDateTime now = readClock();
            dateInstant_ = now;
            registers.cx = yearRegister(now.year);
            registers.dx = pack(now.month, now.day);
            break;
        }
        case getTime: {
            const LocalDateTime now = dateInstant_ ? *dateInstant_ : readClock();
            // The held instant serves one time call only; the next reads the clock afresh, without
            // which a pause polling the time would see it stand still.
            dateInstant_.reset();
            registers.cx = pack(now.hour, now.minute);
            registers.dx = pack(now.second, now.hundredths);
            break;
        }
        default:
            break;
    }
}

void callInterrupt(std::int16_t& interruptNumber, const RegisterRecord& requestRegs,
                   RegisterRecord& replyRegs, DosClockServices& dos) {
    if (interruptNumber < 0 || interruptNumber > 255) {
        interruptNumber = -1;
        return;
    }
    // The services work on a copy, so the request stays as it was and the reply is replaced as a
    // whole.
    RegisterRecord registers = requestRegs;
    registers.flags = requestRegs.flags & loadableFlags;
    if (interruptNumber == dosInterrupt) {
        dos.call(registers);
    }
    replyRegs = registers;
}

void ClockSampling::callDos() {
    std::int16_t number = dosInterrupt;
    callInterrupt(number, requestRegs_, replyRegs_, dos_);
}

void ClockSampling::readDate() {
    requestRegs_.ax = pack(getDate, 0);
    callDos();
    const auto dx = static_cast<std::int16_t>(replyRegs_.dx);
    // For 0x0C19, which is 3097, the remainder by 256 is day 25 and the quotient is month 12.
    reading_.day = static_cast<std::int16_t>(dx % 256);
    reading_.month = static_cast<std::int16_t>(dx / 256);
    reading_.yearOffset =
        static_cast<std::int16_t>(static_cast<std::int16_t>(replyRegs_.cx) - 2000);
}

void ClockSampling::readTime() {
    requestRegs_.ax = pack(getTime, 0);
    callDos();
    const auto cx = static_cast<std::int16_t>(replyRegs_.cx);
    const auto dx = static_cast<std::int16_t>(replyRegs_.dx);
    reading_.hour = static_cast<std::int16_t>(cx / 256);
    reading_.minute = static_cast<std::int16_t>(cx % 256);
    reading_.second = static_cast<std::int16_t>(dx / 256);
}

float ClockSampling::secondsSinceMidnight() {
    requestRegs_.ax = pack(getTime, 0);
    callDos();
    const int hour = replyRegs_.cx >> 8;
    const int minute = replyRegs_.cx & 0xFF;
    const int second = replyRegs_.dx >> 8;
    const int hundredths = replyRegs_.dx & 0xFF;
    // At most 23 * 60 + 59 = 1439, well within 16 bits.
    const auto minutes = static_cast<std::int16_t>(hour * 60 + minute);
    const long double seconds = ((minutes * 60.0L + second) * 100.0L + hundredths) / 100.0L;
    // Narrowed only here, after the sum is complete; from 65536 seconds on, single precision moves
    // in steps of 1/128 s.
    return static_cast<float>(seconds);
}

}  // namespace korvalin
