// The firmware in the simulated board, its bytes fed at simulated instants on the harness's
// UART: what it accepts does not depend on how fast the simulation runs.
#include <gtest/gtest.h>
#include <termios.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "harness.h"
#include "line_format.h"
#include "simulated_board.h"

namespace korvalin::avrboard {
namespace {

using std::chrono::milliseconds;

// The clock registers 00h-07h of a DS1307 that has just been powered up.
constexpr std::array<uint8_t, 8> powerOnRegisters = {0x80, 0x00, 0x00, 0x01,
                                                     0x01, 0x01, 0x00, 0x03};

struct Sent {
    uint8_t byte;
    milliseconds gapBefore = milliseconds(20);
    std::optional<int> lineRate = std::nullopt;  // the sender changes its rate before the byte
};

struct Case {
    std::string name;
    std::string firmware;
    int lineRate;
    std::vector<Sent> sent;
    // Every write to the DS1307, in order; with none, the chip stays as it was powered up.
    std::vector<std::string> clockWrites;
    std::vector<std::string> lines = {};  // the harness printed each of these
};

std::vector<Sent> bytes(std::vector<uint8_t> values, milliseconds firstGap = milliseconds(20),
                        milliseconds gap = milliseconds(20)) {
    std::vector<Sent> sent;
    for (uint8_t v : values) {
        sent.push_back({v, sent.empty() ? firstGap : gap});
    }
    return sent;
}

std::vector<Sent> operator+(std::vector<Sent> a, const std::vector<Sent>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<uint8_t> sample = {0x07, 0x05, 0x14, 0x09, 0x03, 0x24};
const std::vector<uint8_t> lastSecondOf2099 = {0x59, 0x59, 0x23, 0x31, 0x12, 0x99};
// The sample advanced by its age, registers 00h-06h with the day of week: bytes 20 ms apart
// have aged 0.1 + 0.4 + 0.5 s, one second (2024-03-09 is a Saturday, 2100-01-01 a Friday and
// shows as 2000).
const std::string sampleWrite = "ds1307 write 00 08 05 14 06 09 03 24";
const std::string newCenturyWrite = "ds1307 write 00 00 00 00 05 01 01 00";

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

// What the harness printed while the board took the bytes, and the clock it holds after.
struct Outcome {
    std::vector<std::string> lines;
    std::array<uint8_t, 8> registers{};

    bool hasLine(const std::string& line) const {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    std::vector<std::string> startingWith(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const std::string& line : lines) {
            if (line.starts_with(prefix)) {
                found.push_back(line);
            }
        }
        return found;
    }
    std::string text() const {
        std::string all = "the harness printed:\n";
        for (const std::string& line : lines) {
            all += "  " + line + "\n";
        }
        return all;
    }
};

// The sender's side of the line at this rate, 8N1, as the harness reads it off the line.
FrameFormat senderLine(int rate) {
    termios settings{};
    cfmakeraw(&settings);
    settings.c_cflag = (settings.c_cflag & ~(CSIZE | PARENB | CSTOPB)) | CS8 | CLOCAL | CREAD;
    cfsetspeed(&settings, rate == 19200 ? B19200 : B9600);
    return lineFormat(settings);
}

constexpr uint64_t cyclesPerMs = SimulatedBoard::cpuHz / 1000;

// The bytes reach the board at the instants the case gives. `keepingUp` runs the simulation
// up to each byte's instant before the byte is handed over, as a harness that keeps up with
// real time does; otherwise every byte is queued first and the simulation runs through them in
// one go, as a harness far behind real time does.
Outcome feed(const std::string& firmware, int lineRate, const std::vector<Sent>& sent,
             bool keepingUp) {
    SimulatedBoard board(firmware);
    Outcome outcome;
    Harness harness(board, [&](const std::string& line) { outcome.lines.push_back(line); });
    // The firmware starts its receiver first; the first byte comes 100 ms later.
    uint64_t instant = 100 * cyclesPerMs;
    int rate = lineRate;
    for (const Sent& s : sent) {
        instant += uint64_t(s.gapBefore.count()) * cyclesPerMs;
        rate = s.lineRate.value_or(rate);
        if (keepingUp) {
            harness.runUntil(instant);
        }
        harness.arrive(instant, s.byte, senderLine(rate));
    }
    harness.settle();
    const board::Ds1307Clock::Registers& registers = board.timekeepingNow().registers();
    std::copy(registers.begin(), registers.end(), outcome.registers.begin());
    return outcome;
}

class Simulation : public ::testing::TestWithParam<Case> {};

TEST_P(Simulation, BoardHoldsWhatTheFirmwareAccepted) {
    const Case& c = GetParam();
    const Outcome outcome = feed(c.firmware, c.lineRate, c.sent, true);
    EXPECT_EQ(outcome.startingWith("ds1307 write"), c.clockWrites) << outcome.text();
    if (c.clockWrites.empty()) {
        EXPECT_EQ(outcome.registers, powerOnRegisters) << outcome.text();
    }
    for (const std::string& line : c.lines) {
        EXPECT_TRUE(outcome.hasLine(line)) << "no line \"" << line << "\"\n" << outcome.text();
    }
    EXPECT_TRUE(outcome.startingWith("sent ").empty()) << "the board sent bytes back";
}

// A harness far behind real time hands the firmware the same instants, so it prints the same.
TEST_P(Simulation, TheSameWhetherTheSimulationKeepsUpOrNot) {
    const Case& c = GetParam();
    EXPECT_EQ(feed(c.firmware, c.lineRate, c.sent, false).lines,
              feed(c.firmware, c.lineRate, c.sent, true).lines);
}

const std::string board9600 = KORVALIN_BOARD_ELF;
const std::string board19200 = KORVALIN_BOARD_19200_ELF;
const std::vector<Sent> sampleWithLastGarbled = [] {
    std::vector<Sent> sent = bytes(sample);
    sent.back().lineRate = 19200;
    return sent;
}();

INSTANTIATE_TEST_SUITE_P(
    Downloads, Simulation,
    ::testing::Values(
        // Clock-halt cleared (80h before), 24-hour mode, the day of week set.
        Case{"GoodDownload",
             board9600,
             9600,
             bytes(sample),
             {sampleWrite},
             {"uart 9615 8N1", "line 9600 8N1"}},
        // Five gaps of 0.85 s: 4.25 + 0.4 + 0.5 s make five seconds.
        Case{"PacedJustUnderTheGap",
             board9600,
             9600,
             bytes(sample, milliseconds(20), milliseconds(850)),
             {"ds1307 write 00 12 05 14 06 09 03 24"}},
        // The framing gap is one second of the board's own time: 0.95 s keeps the six bytes
        // one download, 1.05 s splits them into two partial ones.
        Case{"GapJustUnderASecond",
             board9600,
             9600,
             bytes({0x07, 0x05, 0x14}) + bytes({0x09, 0x03, 0x24}, milliseconds(950)),
             {"ds1307 write 00 09 05 14 06 09 03 24"}},
        Case{"GapJustOverASecond",
             board9600,
             9600,
             bytes({0x07, 0x05, 0x14}) + bytes({0x09, 0x03, 0x24}, milliseconds(1050)),
             {}},
        Case{"HourOutOfRange", board9600, 9600, bytes({0x07, 0x05, 0x24, 0x09, 0x03, 0x24}), {}},
        Case{"FiveBytesOnly", board9600, 9600, bytes({0x07, 0x05, 0x14, 0x09, 0x03}), {}},
        // Joined across the gap, the bytes would make no good download at all.
        Case{"GapDropsThePartialDownload",
             board9600,
             9600,
             bytes({0x07, 0x05, 0x14}) + bytes(lastSecondOf2099, milliseconds(1200)),
             {newCenturyWrite}},
        Case{"LastDownloadWins",
             board9600,
             9600,
             bytes(sample) + bytes(lastSecondOf2099, milliseconds(1200)),
             {sampleWrite, newCenturyWrite}},
        Case{"BoardRateWrong",
             board19200,
             9600,
             bytes(sample),
             {},
             {"uart 19231 8N1", "mismatch line 9600 8N1 uart 19231 8N1"}},
        Case{"LineRateWrong",
             board9600,
             19200,
             bytes(sample),
             {},
             {"mismatch line 19200 8N1 uart 9615 8N1", "byte 07 garbled"}},
        Case{"LastByteGarbled",
             board9600,
             9600,
             sampleWithLastGarbled,
             {},
             {"byte 03", "byte 24 garbled"}}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace korvalin::avrboard

// simavr keeps its core, interrupt lines and firmware image until the process ends; leak
// checking in sanitizer builds is for this program's own memory.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libsimavr.so\n";
}
