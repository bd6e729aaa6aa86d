/*
 * Turns the timed bytes the board received into downloads, a running clock and the lines of the
 * report. splitDownloads cuts the byte stream at the pauses and has checked note the bad bytes,
 * and the rest asks Download::complete whether a download may set the clock. clockAt replays the
 * complete downloads into a Ds1307Clock in arrival order, and summaryLines describes every
 * download, then the last complete one and the clock that comes out. No state is kept between
 * calls, so each answer is worked out again from the whole list of bytes.
 */
#include "download_decoder.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>

#include "clock_setting.h"

namespace korvalin::board {

namespace {

// Both limits are decimal and belong to the range, so they are compared with the decoded value and
// not with the BCD byte.
struct RegisterRange {
    const char* name;
    int low;
    int high;
};

// In arrival order: index i holds position i + 1. validForRegister, registerName and the
// "registers" line of the report all rely on that order.
constexpr std::array<RegisterRange, registerCount> registers{{
    {"seconds", 0, 59},
    {"minutes", 0, 59},
    {"hours", 0, 23},
    {"date", 1, 31},
    {"month", 1, 12},
    {"year", 0, 99},
}};

// The high digit counts tens: 0x59 gives 5 * 10 + 9 = 59. Digits above 9 are not caught here, so
// validForRegister rules them out first.
int decodeBcd(std::uint8_t value) {
    return (value >> 4) * 10 + (value & 0x0F);
}

// The fraction is padded to six digits, so 1000050 becomes "1.000050". The value must not be
// negative, as the remainder would then carry a sign of its own.
std::string secondsText(Micros micros) {
    char text[32];
    std::snprintf(text, sizeof text, "%" PRId64 ".%06" PRId64, micros / 1'000'000,
                  micros % 1'000'000);
    return text;
}

std::string hex(std::uint8_t value) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", value);
    return text;
}

Download checked(Download download) {
    // Bytes past the sixth have no register, and validForRegister would throw for them. An
    // overlong download therefore lists bad bytes among its first six only.
    const std::size_t checkedCount = std::min(download.bytes.size(), registerCount);
    for (std::size_t i = 0; i < checkedCount; ++i) {
        if (!validForRegister(i + 1, download.bytes[i].value)) {
            download.badBytes.push_back({i + 1, download.bytes[i].value});
        }
    }
    return download;
}

// Needs at least one value. It sorts its own copy, so the caller's gaps keep their order. For an
// even count it takes the mean of the middle two, rounded to whole microseconds: 10, 20, 40 and 80
// give 30.
Micros median(std::vector<Micros> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    if (values.size() % 2 == 1) {
        return values[middle];
    }
    return (values[middle - 1] + values[middle]) / 2;
}

void addDownloadLines(std::vector<std::string>& lines, const Download& download,
                      std::size_t number) {
    const std::size_t count = download.bytes.size();
    // Byte numbers run from 1 over everything received: six bytes with firstByte 6 are reported as
    // "bytes 7-12".
    lines.push_back("download " + std::to_string(number) + " bytes " +
                    std::to_string(download.firstByte + 1) + "-" +
                    std::to_string(download.firstByte + count));
    for (const BadByte& bad : download.badBytes) {
        lines.push_back("bad byte " + std::to_string(bad.position) + " " + hex(bad.value) + " " +
                        registerName(bad.position));
    }
    if (count < registerCount) {
        lines.push_back("partial download: " + std::to_string(count) + " bytes");
    } else if (count > registerCount) {
        // Six bytes with a bad one among them match none of these branches; their "bad byte" lines
        // already say why the download does not count.
        lines.push_back("overlong download: " + std::to_string(count) + " bytes");
    } else if (download.complete()) {
        lines.push_back("download complete");
        std::string values = "registers";
        for (std::size_t i = 0; i < registerCount; ++i) {
            values += std::string(" ") + registers[i].name + "=" + hex(download.bytes[i].value);
        }
        lines.push_back(values);
    }
    // A single byte has no gap, and both median and the dereferenced minimum and maximum need a
    // list that is not empty.
    if (count >= 2) {
        std::vector<Micros> gaps;
        for (std::size_t i = 1; i < count; ++i) {
            gaps.push_back(download.bytes[i].arrival - download.bytes[i - 1].arrival);
        }
        const auto [low, high] = std::minmax_element(gaps.begin(), gaps.end());
        lines.push_back("gaps min " + secondsText(*low) + " median " + secondsText(median(gaps)) +
                        " max " + secondsText(*high));
    }
}

}  // namespace

const char* registerName(std::size_t position) {
    // Position 0 wraps round to a huge index, so at() throws std::out_of_range for it just as for
    // 7 and above.
    return registers.at(position - 1).name;
}

bool validForRegister(std::size_t position, std::uint8_t value) {
    // Both digits are tested before decoding, as 0x1A would otherwise decode to 20 and pass as a
    // plausible value.
    if ((value >> 4) > 9 || (value & 0x0F) > 9) {
        return false;
    }
    const RegisterRange& range = registers.at(position - 1);
    const int decoded = decodeBcd(value);
    return decoded >= range.low && decoded <= range.high;
}

std::vector<Download> splitDownloads(const std::vector<ReceivedByte>& bytes) {
    std::vector<Download> downloads;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Each gap is measured from the byte just before, not from the start of the download.
        // Testing i == 0 first avoids reading before the first byte and makes sure back() below
        // has a download to add to.
        if (i == 0 || bytes[i].arrival - bytes[i - 1].arrival >= downloadGap) {
            downloads.push_back({.firstByte = i, .bytes = {}, .badBytes = {}});
        }
        downloads.back().bytes.push_back(bytes[i]);
    }
    for (Download& download : downloads) {
        // Checked only once all bytes are shared out, since positions count from the start of a
        // finished download.
        download = checked(std::move(download));
    }
    return downloads;
}

std::string byteLine(const std::vector<ReceivedByte>& bytes, std::size_t index) {
    // at() throws on an index out of range, so front() below is never reached with an empty list.
    const ReceivedByte& byte = bytes.at(index);
    std::string line = "byte " + std::to_string(index + 1) + " " + hex(byte.value) + " at " +
                       secondsText(byte.arrival - bytes.front().arrival);
    if (index > 0) {
        line += " gap " + secondsText(byte.arrival - bytes[index - 1].arrival);
    }
    return line;
}

namespace {

// The whole seconds the firmware advances the sample of a complete download by.
std::uint32_t advanceOf(const Download& download) {
    // Five gaps, each shorter than downloadGap, add up to less than 5 s, so the milliseconds fit
    // easily in 32 bits.
    const Micros sinceFirstByte = download.bytes.back().arrival - download.bytes.front().arrival;
    return sampleAgeSeconds(std::uint32_t(sinceFirstByte / 1000));
}

// Writes a complete download to the clock at the time it was last advanced to. The seconds go
// first, so the chip's countdown restarts as the new time goes in.
void setClock(Ds1307Clock& clock, const Download& download, Setting setting) {
    std::array<std::uint8_t, registerCount> sample{};
    for (std::size_t i = 0; i < registerCount; ++i) {
        sample[i] = download.bytes[i].value;
    }
    if (setting == Setting::asReceived) {
        // The registers 00h-02h and 04h-06h, in the order the bytes arrive.
        static constexpr std::array<std::size_t, registerCount> addresses{0, 1, 2, 4, 5, 6};
        // Address 3, the day of week, is skipped and keeps what it held. A valid seconds byte is
        // at most 0x59, so its halt bit is clear and writing it starts a halted clock.
        for (std::size_t i = 0; i < registerCount; ++i) {
            clock.write(addresses[i], sample[i]);
        }
        return;
    }
    // Hides the table of the same name: here the index is a chip address, with the day of week at
    // 3, and not an arrival position.
    std::array<std::uint8_t, clockRegisterCount> registers{};
    clockSetting(sample.data(), advanceOf(download), registers.data());
    for (std::size_t address = 0; address < registers.size(); ++address) {
        clock.write(address, registers[address]);
    }
}

// "clock set to 2024-03-09 14:05:10 (the sample advanced 3 s)": the time the registers were
// set to, read back from the clock just after the write.
std::string settingLine(const Download& download, Setting setting) {
    // A fresh clock is enough, because every register printed below is written by setClock. It is
    // never advanced, so the line shows the time exactly as set.
    Ds1307Clock clock;
    setClock(clock, download, setting);
    const Ds1307Clock::Registers& r = clock.registers();
    char text[96];
    std::snprintf(text, sizeof text, "clock set to 20%02X-%02X-%02X %02X:%02X:%02X (%s", r[6], r[5],
                  r[4], r[2], r[1], r[0],
                  setting == Setting::asReceived ? "as received)" : "the sample advanced ");
    std::string line = text;
    if (setting == Setting::likeTheFirmware) {
        line += std::to_string(advanceOf(download)) + " s)";
    }
    return line;
}

// "offset -0.123 s": the board's time minus the host's, from a running clock's line.
std::optional<std::string> offsetLine(const std::string& clock) {
    // Works from the printed line, so the offset agrees with the milliseconds shown there: board
    // 07.250 and host 07.112 give "+0.138 s". A halted clock has no meaningful offset.
    const std::optional<ClockReading> reading = readClockLine(clock);
    if (!reading || reading->halted) {
        return std::nullopt;
    }
    char text[48];
    std::snprintf(text, sizeof text, "offset %+.3f s",
                  double(reading->board - reading->host) / double(microsPerSecond));
    return text;
}

}  // namespace

Ds1307Clock clockAt(const std::vector<ReceivedByte>& bytes, Micros now, Setting setting) {
    // Starts no later than the first byte, because advanceTo never goes back: a clock started at
    // `now` would ignore the earlier arrival times.
    Ds1307Clock clock(bytes.empty() ? now : bytes.front().arrival);
    for (const Download& download : splitDownloads(bytes)) {
        if (download.complete()) {
            // Writes take effect at the time last advanced to, so the clock has to reach the last
            // byte's arrival before it is set. Incomplete downloads are passed over and the clock
            // runs on through them.
            clock.advanceTo(download.bytes.back().arrival);
            setClock(clock, download, setting);
        }
    }
    clock.advanceTo(now);
    return clock;
}

std::vector<std::string> summaryLines(const std::vector<ReceivedByte>& bytes, Micros now,
                                      Micros hostLocalTime, Setting setting) {
    std::vector<std::string> lines;
    if (bytes.empty()) {
        lines.push_back("no bytes");
    }
    const std::vector<Download> downloads = splitDownloads(bytes);
    std::optional<std::size_t> winner;
    for (std::size_t i = 0; i < downloads.size(); ++i) {
        addDownloadLines(lines, downloads[i], i + 1);
        if (downloads[i].complete()) {
            // A later complete download replaces an earlier one, matching clockAt, where the last
            // one written stands.
            winner = i;
        }
    }
    if (winner) {
        lines.push_back("clock set by download " + std::to_string(*winner + 1));
        lines.push_back(settingLine(downloads[*winner], setting));
    } else {
        lines.push_back("clock not set");
    }
    lines.push_back(clockLine(clockAt(bytes, now, setting), hostLocalTime));
    // lines.back() has to be the clock line here, so nothing may be added between the two. A clock
    // that was never set is still halted and gets no offset line.
    if (const std::optional<std::string> offset = offsetLine(lines.back())) {
        lines.push_back(*offset);
    }
    lines.push_back("end");
    return lines;
}

}  // namespace korvalin::board
