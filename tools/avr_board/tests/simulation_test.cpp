// The firmware in the simulated board, driven by a sender on the harness's pseudo-terminal.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "board_process.h"

namespace korvalin::avrboard::testing {
namespace {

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

class Simulation : public ::testing::TestWithParam<Case> {};

TEST_P(Simulation, BoardHoldsWhatTheFirmwareAccepted) {
    const Case& c = GetParam();
    BoardProcess board(c.firmware);
    {
        LineWriter line(board.device(), c.lineRate);
        for (std::size_t i = 0; i < c.sent.size(); ++i) {
            const Sent& s = c.sent[i];
            if (s.lineRate) {
                // The harness reads the line's settings as it takes a byte: let the byte before
                // go out at the old rate.
                char previous[16];
                std::snprintf(previous, sizeof previous, "byte %02X", c.sent.at(i - 1).byte);
                ASSERT_TRUE(board.waitForLine(previous, std::chrono::seconds(5)));
                line.setRate(*s.lineRate);
            }
            line.send(s.byte, s.gapBefore);
        }
    }
    Ended ended = board.end();
    ASSERT_EQ(ended.status, 0) << ended.text();
    std::vector<std::string> clockWrites;
    for (const std::string& line : ended.lines) {
        if (line.starts_with("ds1307 write")) {
            clockWrites.push_back(line);
        }
    }
    EXPECT_EQ(clockWrites, c.clockWrites) << ended.text();
    if (c.clockWrites.empty()) {
        EXPECT_EQ(ended.registers, powerOnRegisters) << ended.text();
    }
    for (const std::string& line : c.lines) {
        EXPECT_TRUE(ended.hasLine(line)) << "no line \"" << line << "\"\n" << ended.text();
    }
    EXPECT_EQ(ended.countLinesStartingWith("sent "), 0) << "the board sent bytes back";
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
}  // namespace korvalin::avrboard::testing
