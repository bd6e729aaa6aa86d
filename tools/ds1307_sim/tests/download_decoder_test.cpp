/*
 * Checks how timed bytes turn into downloads, report lines and a clock state. Arrival times and
 * the moment of reading are plain numbers in microseconds, so results are exact and nothing waits.
 * paced() and joined() build the byte sequences; the tests pass them to splitDownloads, byteLine,
 * summaryLines and clockAt and compare the results with figures that can be worked out by hand.
 * Single register values are checked first, then the splitting, then whole summaries, and last how
 * the clock stands against the host's time.
 */
#include "download_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace korvalin::board {
namespace {

// 0.4 s is below the one-second gap that splits downloads, so a paced sequence stays in one piece.
constexpr Micros pace = 400'000;

// Bytes that arrive `gap` apart, starting at `start`.
std::vector<ReceivedByte> paced(const std::vector<std::uint8_t>& values, Micros start = 0,
                                Micros gap = pace) {
    std::vector<ReceivedByte> bytes;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Byte i arrives i gaps after the start, so with the default pace the sixth comes at 5 ×
        // 400'000 = 2'000'000.
        bytes.push_back({values[i], start + Micros(i) * gap});
    }
    return bytes;
}

// Times are not shifted: the second sequence must already start after the first one ends.
std::vector<ReceivedByte> joined(std::vector<ReceivedByte> first,
                                 const std::vector<ReceivedByte>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

const std::vector<std::uint8_t> march9{0x07, 0x05, 0x14, 0x09, 0x03, 0x24};

// Positions count from 1 in sending order, seconds first and year sixth.
struct RegisterCase {
    std::size_t position;
    std::uint8_t value;
    bool valid;

    // The cast makes the value print as a number; a uint8_t would come out as a character.
    friend void PrintTo(const RegisterCase& c, std::ostream* out) {
        *out << registerName(c.position) << " " << std::hex << int(c.value);
    }
};

class RegisterCheck : public testing::TestWithParam<RegisterCase> {};

TEST_P(RegisterCheck, AcceptsOnlyPackedBcdInRange) {
    const RegisterCase& c = GetParam();
    EXPECT_EQ(validForRegister(c.position, c.value), c.valid);
}

// Most limits are pinned from both sides, such as 59 and 60 for minutes or 31 and 32 for the date.
// 0x5A and 0x0A have a low digit that is not decimal. The check sees one register at a time, so a
// date of 31 passes whatever the month.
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
    // The gaps are 999'999, exactly 1'000'000 and 3'000'001 µs. The first stays within a download
    // and the second already splits, so the limit itself belongs to the split.
    const std::vector<ReceivedByte> bytes{
        {0x01, 0}, {0x02, 999'999}, {0x03, 1'999'999}, {0x04, 5'000'000}};
    const std::vector<Download> downloads = splitDownloads(bytes);
    ASSERT_EQ(downloads.size(), 3u);
    EXPECT_EQ(downloads[0].bytes.size(), 2u);
    // firstByte is an index from 0, while the report counts bytes from 1.
    EXPECT_EQ(downloads[1].firstByte, 2u);
    EXPECT_EQ(downloads[2].firstByte, 3u);
}

TEST(ByteLine, GivesTimeSinceTheFirstByteAndTheGapBefore) {
    const std::vector<ReceivedByte> bytes{{0x07, 5'000'000}, {0x05, 5'401'234}, {0x14, 6'802'468}};
    EXPECT_EQ(byteLine(bytes, 0), "byte 1 07 at 0.000000");
    EXPECT_EQ(byteLine(bytes, 1), "byte 2 05 at 0.401234 gap 0.401234");
    // The time counts from byte 1 and the gap from the byte before: 6'802'468 − 5'000'000 =
    // 1'802'468 and 6'802'468 − 5'401'234 = 1'401'234.
    EXPECT_EQ(byteLine(bytes, 2), "byte 3 14 at 1.802468 gap 1.401234");
}

struct SummaryCase {
    const char* name;
    std::vector<ReceivedByte> bytes;
    // The moment the board is read, on the same time base as the arrivals. The host's time is
    // passed separately.
    Micros now;
    std::vector<std::string> lines;
    Setting setting = Setting::likeTheFirmware;

    friend void PrintTo(const SummaryCase& c, std::ostream* out) { *out << c.name; }
};

class Summary : public testing::TestWithParam<SummaryCase> {};

// 2024-03-09 14:05:07 as microseconds since 1970-01-01 00:00.
constexpr Micros march9Host = (Micros{19791} * 86400 + 14 * 3600 + 5 * 60 + 7) * 1'000'000;
// The host's local time beside the clock in the summaries: 14:05:10.300.
constexpr Micros hostTime = march9Host + 3'300'000;
// The clock with no download written to it: 80 in the seconds has the halt bit set, so the time
// stays at midnight whatever `now` is, and no offset line follows.
const std::string powerOnClock =
    "clock 80 00 00 01 01 01 00 03 time 2000-01-01 00:00:00.000 host 2024-03-09 14:05:10.300 "
    "halted";

TEST_P(Summary, ReportsEachDownloadAndTheClock) {
    const SummaryCase& c = GetParam();
    EXPECT_EQ(summaryLines(c.bytes, c.now, hostTime, c.setting), c.lines);
}

// In Good the clock is set to :10 at 2.0 s and read 0.9 s later, so 10.900 − 10.300 gives +0.600;
// as received it is 07.900 − 10.300 = −2.400. Partial has gaps of 0.1, 0.2, 0.3 and 0.4 s, and its
// median is the mean of the middle two, 0.25. In TheLastCompleteDownloadWins the downloads lie
// exactly one second apart, the second ends at 5.0 s, and reading at 6.0 s gives :11. The lone
// byte after it does not disturb the clock.
INSTANTIATE_TEST_SUITE_P(
    Downloads, Summary,
    testing::Values(
        // The sixth byte arrives 2.0 s after the first: 2.0 + 0.4 + 0.5 s round to three.
        SummaryCase{"Good",
                    paced(march9),
                    5 * pace + 900'000,
                    {"download 1 bytes 1-6", "download complete",
                     "registers seconds=07 minutes=05 hours=14 date=09 month=03 year=24",
                     "gaps min 0.400000 median 0.400000 max 0.400000", "clock set by download 1",
                     "clock set to 2024-03-09 14:05:10 (the sample advanced 3 s)",
                     "clock 10 05 14 06 09 03 24 03 time 2024-03-09 14:05:10.900 "
                     "host 2024-03-09 14:05:10.300",
                     "offset +0.600 s", "end"}},
        // The day of week, which no download carries, stays as the chip had it.
        SummaryCase{"GoodAsReceived",
                    paced(march9),
                    5 * pace + 900'000,
                    {"download 1 bytes 1-6", "download complete",
                     "registers seconds=07 minutes=05 hours=14 date=09 month=03 year=24",
                     "gaps min 0.400000 median 0.400000 max 0.400000", "clock set by download 1",
                     "clock set to 2024-03-09 14:05:07 (as received)",
                     "clock 07 05 14 01 09 03 24 03 time 2024-03-09 14:05:07.900 "
                     "host 2024-03-09 14:05:10.300",
                     "offset -2.400 s", "end"},
                    Setting::asReceived},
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
             "clock set to 2024-03-09 14:05:10 (the sample advanced 3 s)",
             "clock 11 05 14 06 09 03 24 03 time 2024-03-09 14:05:11.000 "
             "host 2024-03-09 14:05:10.300",
             "offset +0.700 s", "end"}},
        SummaryCase{"NothingReceived", {}, 0, {"no bytes", "clock not set", powerOnClock, "end"}}),
    [](const testing::TestParamInfo<SummaryCase>& info) { return info.param.name; });

// korvalin samples the host's clock `fraction` into 14:05:07, sends the first byte 0.4 s later
// and the rest 0.4 s apart; the board is read half a second after the sixth. The arrival times
// are on the host's local time base, so the offset line compares like with like.
class Offset : public testing::TestWithParam<Micros> {};

double offsetOf(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        if (line.starts_with("offset ")) {
            // The prefix is 7 characters; stod takes the sign and the number and stops at the
            // unit.
            return std::stod(line.substr(7));
        }
    }
    // The failure is recorded here because the 0 returned could pass a caller's range check.
    ADD_FAILURE() << "no offset line";
    return 0;
}

TEST_P(Offset, LikeTheFirmwareTheBoardStandsWithinTheSecondAsReceivedItLagsBehind) {
    const Micros fraction = GetParam();
    const std::vector<ReceivedByte> bytes = paced(march9, march9Host + fraction + pace);
    // The last byte comes 0.4 + 2.0 s after the sample, so the board is read 2.9 s after it, at
    // 14:05:09.9 plus the fraction.
    const Micros now = bytes.back().arrival + 500'000;
    const double seconds = double(fraction) / 1e6;
    const double likeTheFirmware =
        offsetOf(summaryLines(bytes, now, now, Setting::likeTheFirmware));
    // Set to :10 and run for half a second, the board shows 10.5 against 9.9 plus the fraction,
    // hence 0.6 less the fraction. A sample at 0.25 s gives +0.35. The tolerance covers the
    // printed milliseconds.
    EXPECT_NEAR(likeTheFirmware, 0.6 - seconds, 0.002);
    EXPECT_GE(likeTheFirmware, -0.4);
    EXPECT_LE(likeTheFirmware, 0.6);
    // Without the advance the board shows 7.5 against the same host time, which is 3 s further
    // back.
    EXPECT_NEAR(offsetOf(summaryLines(bytes, now, now, Setting::asReceived)), -2.4 - seconds,
                0.002);
}

// The fractions run from the start of the second almost to its end, so the offset covers +0.6 down
// to −0.399.
INSTANTIATE_TEST_SUITE_P(SampledAt, Offset, testing::Values(0, 250'000, 500'000, 999'000));

// The board writes each complete download as its last byte arrives; the day of week, which
// no download carries, goes on counting from the clock's earlier days.
TEST(ClockAt, AsReceivedKeepsCountingFromEachCompleteDownload) {
    const std::vector<ReceivedByte> beforeMidnight = paced({0x59, 0x59, 0x23, 0x09, 0x03, 0x24});
    const std::vector<ReceivedByte> bytes = joined(beforeMidnight, paced(march9, 4'000'000));
    // The download is written at 2.0 s, and 1.999999 s later just one second has been counted:
    // 23:59:59 rolls over to midnight on the 10th and the day of week goes from 1 to 2.
    EXPECT_EQ(clockAt(beforeMidnight, 3'999'999, Setting::asReceived).registers(),
              (Ds1307Clock::Registers{0x00, 0x00, 0x00, 0x02, 0x10, 0x03, 0x24, 0x03}));
    // The second download ends at 6.0 s, so half a second later its 07 still stands. The date
    // returns to the 9th, but the day of week keeps the 2 it had reached.
    const Ds1307Clock clock = clockAt(bytes, 6'500'000, Setting::asReceived);
    EXPECT_EQ(clock.registers(),
              (Ds1307Clock::Registers{0x07, 0x05, 0x14, 0x02, 0x09, 0x03, 0x24, 0x03}));
    EXPECT_EQ(clock.intoSecond(), 500'000);
}

}  // namespace
}  // namespace korvalin::board
