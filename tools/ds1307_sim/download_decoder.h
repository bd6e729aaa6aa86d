// What the simulated DS1307 board makes of the bytes it received: the bytes split into
// downloads, each download checked against the clock chip's registers, and the report lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ds1307_clock.h"

namespace korvalin::board {

// A quiet line for this long ends one download; the next byte starts another.
inline constexpr Micros downloadGap = 1'000'000;

// Seconds, minutes, hours, date, month, year: the order the bytes arrive in.
inline constexpr std::size_t registerCount = 6;

struct ReceivedByte {
    std::uint8_t value = 0;
    Micros arrival = 0;  // on the monotonic clock
};

struct BadByte {
    std::size_t position = 0;  // 1 to 6 within its download
    std::uint8_t value = 0;
};

struct Download {
    std::size_t firstByte = 0;  // index into all received bytes, from 0
    std::vector<ReceivedByte> bytes;
    std::vector<BadByte> badBytes;

    // Exactly six bytes, each valid for its register: the board sets its clock from it.
    bool complete() const { return bytes.size() == registerCount && badBytes.empty(); }
};

// "seconds", "minutes", ... for positions 1 to 6.
const char* registerName(std::size_t position);

// A packed-BCD byte whose value fits the register at that position (1 to 6).
bool validForRegister(std::size_t position, std::uint8_t value);

// Splits the bytes at every gap of downloadGap or more and checks each download.
std::vector<Download> splitDownloads(const std::vector<ReceivedByte>& bytes);

// "byte 2 05 at 0.401234 gap 0.401234" for the byte at index (from 0) of all bytes.
std::string byteLine(const std::vector<ReceivedByte>& bytes, std::size_t index);

// What the board writes to its DS1307 for a complete download, as its last byte arrives.
enum class Setting {
    // As the reference firmware does (firmware/clock_setting.c): the sample advanced by the
    // whole seconds it has aged since korvalin took it, registers 00h-06h with the day of week.
    likeTheFirmware,
    // The six bytes as they came, to registers 00h-02h and 04h-06h (--raw).
    asReceived,
};

// The board's DS1307 at `now`: powered up halted, then set by each complete download as its
// last byte arrived, counting ever since.
Ds1307Clock clockAt(const std::vector<ReceivedByte>& bytes, Micros now, Setting setting);

// The lines printed when the board stops: each download, then the time the clock was set to,
// what it holds now beside the host's local time (see clockLine), and how far apart they are.
std::vector<std::string> summaryLines(const std::vector<ReceivedByte>& bytes, Micros now,
                                      Micros hostLocalTime, Setting setting);

}  // namespace korvalin::board
