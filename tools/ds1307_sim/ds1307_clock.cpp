#include "ds1307_clock.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace korvalin::board {

namespace {

int decodeBcd(std::uint8_t value) {
    return (value >> 4) * 10 + (value & 0x0F);
}

// One step of a packed-BCD counter that runs from first to last; true when it wrapped. A value
// at or past last (the chip never holds one past it unless written so) wraps too.
bool countBcd(std::uint8_t& value, std::uint8_t first, std::uint8_t last) {
    if (value >= last) {
        value = first;
        return true;
    }
    value = (value & 0x0F) >= 9 ? std::uint8_t((value & 0xF0) + 0x10) : std::uint8_t(value + 1);
    return false;
}

// The last date of a month, packed BCD; every year 00-99 divisible by 4 is a leap year, as
// it is from 2000 to 2099.
std::uint8_t lastDate(std::uint8_t month, std::uint8_t year) {
    switch (month) {
        case 0x02:
            return decodeBcd(year) % 4 == 0 ? 0x29 : 0x28;
        case 0x04:
        case 0x06:
        case 0x09:
        case 0x11:
            return 0x30;
        default:
            return 0x31;
    }
}

// One hour on; true when the day ends. In 12-hour mode the count runs 12, 1, ..., 11 and
// turns from AM to PM at 11 -> 12; the day ends at 11 PM -> 12 AM.
bool countHour(std::uint8_t& hours) {
    if ((hours & Ds1307Clock::twelveHour) == 0) {
        return countBcd(hours, 0x00, 0x23);
    }
    std::uint8_t count = hours & 0x1F;
    bool afternoon = (hours & Ds1307Clock::afternoon) != 0;
    bool dayEnds = false;
    if (count == 0x11) {
        count = 0x12;
        dayEnds = afternoon;
        afternoon = !afternoon;
    } else {
        countBcd(count, 0x01, 0x12);
    }
    hours = Ds1307Clock::twelveHour | (afternoon ? Ds1307Clock::afternoon : 0) | count;
    return dayEnds;
}

int hoursOfDay(std::uint8_t hours) {
    if ((hours & Ds1307Clock::twelveHour) == 0) {
        return decodeBcd(hours & 0x3F);
    }
    const int count = decodeBcd(hours & 0x1F) % 12;
    return (hours & Ds1307Clock::afternoon) != 0 ? count + 12 : count;
}

}  // namespace

void Ds1307Clock::advanceTo(Micros now) {
    now_ = std::max(now, now_);
    if (halted()) {
        secondStart_ = now_;
        return;
    }
    while (now_ - secondStart_ >= microsPerSecond) {
        secondStart_ += microsPerSecond;
        countOneSecond();
    }
}

void Ds1307Clock::write(std::size_t address, std::uint8_t value) {
    registers_.at(address) = value;
    if (address == 0) {
        secondStart_ = now_;
    }
}

void Ds1307Clock::countOneSecond() {
    Registers& r = registers_;
    if (!countBcd(r[0], 0x00, 0x59) || !countBcd(r[1], 0x00, 0x59) || !countHour(r[2])) {
        return;
    }
    countBcd(r[3], 0x01, 0x07);  // day of week
    if (countBcd(r[4], 0x01, lastDate(r[5], r[6])) && countBcd(r[5], 0x01, 0x12)) {
        countBcd(r[6], 0x00, 0x99);
    }
}

std::string clockLine(const Ds1307Clock& clock, Micros hostLocalTime) {
    using namespace std::chrono;
    const Ds1307Clock::Registers& r = clock.registers();
    char text[160];
    int length = std::snprintf(text, sizeof text, "clock");
    for (const std::uint8_t value : r) {
        length += std::snprintf(text + length, sizeof text - std::size_t(length), " %02X", value);
    }
    // Packed BCD printed in hexadecimal shows its decimal digits, and a value that is not
    // BCD shows as it is.
    length += std::snprintf(text + length, sizeof text - std::size_t(length),
                            " time 20%02X-%02X-%02X %02d:%02X:%02X.%03d", r[6], r[5], r[4],
                            hoursOfDay(r[2]), r[1], r[0] & 0x7F, int(clock.intoSecond() / 1000));
    const sys_time<microseconds> host{microseconds(hostLocalTime)};
    const sys_days day = floor<days>(host);
    const year_month_day date{day};
    const hh_mm_ss time{floor<milliseconds>(host - day)};
    std::snprintf(text + length, sizeof text - std::size_t(length),
                  " host %04d-%02u-%02u %02ld:%02ld:%02ld.%03ld%s", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), long(time.hours().count()),
                  long(time.minutes().count()), long(time.seconds().count()),
                  long(time.subseconds().count()), clock.halted() ? " halted" : "");
    return text;
}

namespace {

// "2024-03-09 14:05:07.250" at text, as microseconds since 1970-01-01 00:00.
std::optional<Micros> readTime(const char* text) {
    int y, mo, d, h, mi, s, ms;
    if (std::sscanf(text, "%d-%d-%d %d:%d:%d.%d", &y, &mo, &d, &h, &mi, &s, &ms) != 7) {
        return std::nullopt;
    }
    using namespace std::chrono;
    const sys_days firstOfMonth{year{y} / month(unsigned(mo)) / 1};
    const auto time =
        firstOfMonth + days{d - 1} + hours{h} + minutes{mi} + seconds{s} + milliseconds{ms};
    return duration_cast<microseconds>(time.time_since_epoch()).count();
}

}  // namespace

std::optional<ClockReading> readClockLine(const std::string& line) {
    const std::size_t time = line.find(" time ");
    const std::size_t host = line.find(" host ");
    if (!line.starts_with("clock ") || time == std::string::npos || host == std::string::npos) {
        return std::nullopt;
    }
    const std::optional<Micros> board = readTime(line.c_str() + time + 6);
    const std::optional<Micros> hostTime = readTime(line.c_str() + host + 6);
    if (!board || !hostTime) {
        return std::nullopt;
    }
    return ClockReading{*board, *hostTime, line.ends_with(" halted")};
}

Micros hostLocalNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    return (Micros{now.tv_sec} + local.tm_gmtoff) * microsPerSecond + now.tv_nsec / 1000;
}

}  // namespace korvalin::board
