#include "download_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace korvalin::board {
namespace {

constexpr Micros pace = 400'000;

// Bytes that arrive `gap` apart, starting at `start`.
std::vector<ReceivedByte> paced(const std::vector<std::uint8_t>& values, Micros start = 0,
                                Micros gap = pace) {
    std::vector<ReceivedByte> bytes;
    for (std::size_t i = 0; i < values.size(); ++i) {
        bytes.push_back({values[i], start + Micros(i) * gap});
    }
    return bytes;
}

std::vector<ReceivedByte> joined(std::vector<ReceivedByte> first,
                                 const std::vector<ReceivedByte>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

const std::vector<std::uint8_t> march9{0x07, 0x05, 0x14, 0x09, 0x03, 0x24};

struct RegisterCase {
    std::size_t position;
    std::uint8_t value;
    bool valid;

    friend void PrintTo(const RegisterCase& c, std::ostream* out) {
        *out << registerName(c.position) << " " << std::hex << int(c.value);
    }
};

class RegisterCheck : public testing::TestWithParam<RegisterCase> {};

TEST_P(RegisterCheck, AcceptsOnlyPackedBcdInRange) {
    const RegisterCase& c = GetParam();
    EXPECT_EQ(validForRegister(c.position, c.value), c.valid);
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, RegisterCheck,
    testing::Values(
        RegisterCase{1, 0x00, true}, RegisterCase{1, 0x59, true}, RegisterCase{1, 0x60, false},
        RegisterCase{1, 0x5A, false},
        RegisterCase{1, 0x80, false},  // the clock-halt bit would stop the chip
        RegisterCase{2, 0x59, true}, RegisterCase{2, 0x60, false}, RegisterCase{3, 0x23, true},
        RegisterCase{3, 0x24, false}, RegisterCase{3, 0x52, false},  // 12-hour mode, 12 PM
        RegisterCase{4, 0x00, false}, RegisterCase{4, 0x01, true}, RegisterCase{4, 0x31, true},
        RegisterCase{4, 0x32, false}, RegisterCase{5, 0x00, false}, RegisterCase{5, 0x12, true},
        RegisterCase{5, 0x13, false}, RegisterCase{5, 0x0A, false}, RegisterCase{6, 0x00, true},
        RegisterCase{6, 0x99, true}, RegisterCase{6, 0x9A, false}, RegisterCase{6, 0xA0, false},
        RegisterCase{6, 0xFF, false}));

TEST(SplitDownloads, AGapOfOneSecondStartsANewDownload) {
    const std::vector<ReceivedByte> bytes{
        {0x01, 0}, {0x02, 999'999}, {0x03, 1'999'999}, {0x04, 5'000'000}};
    const std::vector<Download> downloads = splitDownloads(bytes);
    ASSERT_EQ(downloads.size(), 3u);
    EXPECT_EQ(downloads[0].bytes.size(), 2u);
    EXPECT_EQ(downloads[1].firstByte, 2u);
    EXPECT_EQ(downloads[2].firstByte, 3u);
}

TEST(ByteLine, GivesTimeSinceTheFirstByteAndTheGapBefore) {
    const std::vector<ReceivedByte> bytes{{0x07, 5'000'000}, {0x05, 5'401'234}, {0x14, 6'802'468}};
    EXPECT_EQ(byteLine(bytes, 0), "byte 1 07 at 0.000000");
    EXPECT_EQ(byteLine(bytes, 1), "byte 2 05 at 0.401234 gap 0.401234");
    EXPECT_EQ(byteLine(bytes, 2), "byte 3 14 at 1.802468 gap 1.401234");
}

struct SummaryCase {
    const char* name;
    std::vector<ReceivedByte> bytes;
    Micros now;
    std::vector<std::string> lines;

    friend void PrintTo(const SummaryCase& c, std::ostream* out) { *out << c.name; }
};

class Summary : public testing::TestWithParam<SummaryCase> {};

// The host's local time beside the clock: 1970-01-01 00:00:00.000.
constexpr Micros hostTime = 0;
const std::string powerOnClock =
    "clock 80 00 00 01 01 01 00 03 time 2000-01-01 00:00:00.000 host 1970-01-01 00:00:00.000 "
    "halted";

TEST_P(Summary, ReportsEachDownloadAndTheClock) {
    EXPECT_EQ(summaryLines(GetParam().bytes, GetParam().now, hostTime), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Downloads, Summary,
    testing::Values(
        SummaryCase{"Good",
                    paced(march9),
                    5 * pace + 900'000,
                    {"download 1 bytes 1-6", "download complete",
                     "registers seconds=07 minutes=05 hours=14 date=09 month=03 year=24",
                     "gaps min 0.400000 median 0.400000 max 0.400000", "clock set by download 1",
                     "clock 07 05 14 01 09 03 24 03 time 2024-03-09 14:05:07.900 "
                     "host 1970-01-01 00:00:00.000",
                     "end"}},
        SummaryCase{"BadNibbleInTheYear",
                    paced({0x07, 0x05, 0x14, 0x09, 0x03, 0xA0}),
                    5 * pace,
                    {"download 1 bytes 1-6", "bad byte 6 A0 year",
                     "gaps min 0.400000 median 0.400000 max 0.400000", "clock not set",
                     powerOnClock, "end"}},
        SummaryCase{"OutOfRangeHoursAndMonth",
                    paced({0x07, 0x05, 0x24, 0x09, 0x13, 0x24}),
                    5 * pace,
                    {"download 1 bytes 1-6", "bad byte 3 24 hours", "bad byte 5 13 month",
                     "gaps min 0.400000 median 0.400000 max 0.400000", "clock not set",
                     powerOnClock, "end"}},
        // A year before 2000 stops the sender before the year byte.
        SummaryCase{
            "Partial",
            {{0x07, 0}, {0x05, 100'000}, {0x14, 300'000}, {0x09, 600'000}, {0x03, 1'000'000}},
            2'000'000,
            {"download 1 bytes 1-5", "partial download: 5 bytes",
             "gaps min 0.100000 median 0.250000 max 0.400000", "clock not set", powerOnClock,
             "end"}},
        SummaryCase{"Overlong",
                    paced({0x07, 0x05, 0x14, 0x09, 0x03, 0x24, 0x00}),
                    6 * pace,
                    {"download 1 bytes 1-7", "overlong download: 7 bytes",
                     "gaps min 0.400000 median 0.400000 max 0.400000", "clock not set",
                     powerOnClock, "end"}},
        SummaryCase{
            "TheLastCompleteDownloadWins",
            joined(joined(paced({0x00, 0x00, 0x00, 0x01, 0x01, 0x00}), paced(march9, 3'000'000)),
                   paced({0x30}, 6'000'000)),
            6'000'000,
            {"download 1 bytes 1-6", "download complete",
             "registers seconds=00 minutes=00 hours=00 date=01 month=01 year=00",
             "gaps min 0.400000 median 0.400000 max 0.400000", "download 2 bytes 7-12",
             "download complete",
             "registers seconds=07 minutes=05 hours=14 date=09 month=03 year=24",
             "gaps min 0.400000 median 0.400000 max 0.400000", "download 3 bytes 13-13",
             "partial download: 1 bytes", "clock set by download 2",
             "clock 08 05 14 01 09 03 24 03 time 2024-03-09 14:05:08.000 "
             "host 1970-01-01 00:00:00.000",
             "end"}},
        SummaryCase{"NothingReceived", {}, 0, {"no bytes", "clock not set", powerOnClock, "end"}}),
    [](const testing::TestParamInfo<SummaryCase>& info) { return info.param.name; });

// The board writes each complete download as its last byte arrives; the day of week, which
// no download carries, goes on counting from the clock's earlier days.
TEST(ClockAt, KeepsCountingFromEachCompleteDownload) {
    const std::vector<ReceivedByte> beforeMidnight = paced({0x59, 0x59, 0x23, 0x09, 0x03, 0x24});
    const std::vector<ReceivedByte> bytes = joined(beforeMidnight, paced(march9, 4'000'000));
    EXPECT_EQ(clockAt(beforeMidnight, 3'999'999).registers(),
              (Ds1307Clock::Registers{0x00, 0x00, 0x00, 0x02, 0x10, 0x03, 0x24, 0x03}));
    const Ds1307Clock clock = clockAt(bytes, 6'500'000);
    EXPECT_EQ(clock.registers(),
              (Ds1307Clock::Registers{0x07, 0x05, 0x14, 0x02, 0x09, 0x03, 0x24, 0x03}));
    EXPECT_EQ(clock.intoSecond(), 500'000);
}

}  // namespace
}  // namespace korvalin::board
