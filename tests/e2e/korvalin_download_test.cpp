// korvalin setting the simulated DS1307 board: the bytes and line settings the board sees,
// the pacing between bytes, the progress lines on the screen, and a board that never reads.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "korvalin_runs.h"

namespace korvalin::e2e {
namespace {

struct DownloadCase {
    const char* name;
    std::string startsAt;
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> progressRows;  // rows 8 to 13 from column 1
    std::map<std::string, std::string> registers;
};

void PrintTo(const DownloadCase& c, std::ostream* out) {
    *out << c.startsAt;
}

class KorvalinDownloadDate : public testing::TestWithParam<DownloadCase> {};

TEST_P(KorvalinDownloadDate, SetsTheBoardAndReportsEachField) {
    KORVALIN_E2E_REQUIRE_PROGRAMS();
    const DownloadCase& c = GetParam();
    BoardSimulator board;
    TerminalSession session(korvalinOn(board.devicePath(), c.startsAt));
    ASSERT_TRUE(waitForFirstFrame(session)) << session.dump();
    session.sendKeys(" ");
    ASSERT_EQ(session.waitForExit(kDownloadDeadline), 0) << session.dump();
    ASSERT_EQ(board.stop(), 0) << board.dump();

    EXPECT_EQ(board.bytes(), c.bytes) << board.dump() << session.dump();
    EXPECT_EQ(board.lineSettings(), "9600 8N1 raw") << board.dump();
    EXPECT_EQ(board.linesStartingWith("download complete").size(), 1u) << board.dump();
    EXPECT_EQ(board.registers(), c.registers) << board.dump();
    expectThePacingHeld(board);

    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(session.rowText(8 + i), c.progressRows[static_cast<std::size_t>(i)])
            << session.dump();
        EXPECT_EQ(session.cell(8 + i, 1).pcBackground(), 1);
    }
    EXPECT_EQ(session.rowText(15), "  " + kCompletion) << session.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Dates, KorvalinDownloadDate,
    testing::Values(
        DownloadCase{
            "March2024",
            "2024-03-09 14:05:07",
            {0x07, 0x05, 0x14, 0x09, 0x03, 0x24},
            {" Seconds. 7  Downloaded", " Minutes. 5  Downloaded", " Hours... 14  Downloaded",
             " Date.... 9  Downloaded", " Months.. 3  Downloaded", " Year.... 24  Downloaded"},
            {{"seconds", "07"},
             {"minutes", "05"},
             {"hours", "14"},
             {"date", "09"},
             {"month", "03"},
             {"year", "24"}}},
        // Zero bytes go out like any other.
        DownloadCase{
            "FirstOf2000",
            "2000-01-01 00:00:00",
            {0x00, 0x00, 0x00, 0x01, 0x01, 0x00},
            {" Seconds. 0  Downloaded", " Minutes. 0  Downloaded", " Hours... 0  Downloaded",
             " Date.... 1  Downloaded", " Months.. 1  Downloaded", " Year.... 0  Downloaded"},
            {{"seconds", "00"},
             {"minutes", "00"},
             {"hours", "00"},
             {"date", "01"},
             {"month", "01"},
             {"year", "00"}}},
        // The largest value of every field: each tens digit must land in the high nibble.
        DownloadCase{
            "LastYearThatFits",
            "2099-12-31 23:59:50",
            {0x50, 0x59, 0x23, 0x31, 0x12, 0x99},
            {" Seconds. 50  Downloaded", " Minutes. 59  Downloaded", " Hours... 23  Downloaded",
             " Date.... 31  Downloaded", " Months.. 12  Downloaded", " Year.... 99  Downloaded"},
            {{"seconds", "50"},
             {"minutes", "59"},
             {"hours", "23"},
             {"date", "31"},
             {"month", "12"},
             {"year", "99"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The progress lines come one per pause, not all at once after the last byte.
TEST(KorvalinDownload, ShowsEachProgressLineAsItsByteLeaves) {
    KORVALIN_E2E_REQUIRE_PROGRAMS();
    HeldPort port;
    TerminalSession session(korvalinOn(port.devicePath()));
    ASSERT_TRUE(waitForFirstFrame(session)) << session.dump();
    session.sendKeys(" ");
    for (std::size_t shown = 1; shown <= 6; ++shown) {
        int row = 7 + static_cast<int>(shown);
        ASSERT_TRUE(session.waitForRowContaining(row, "Downloaded", kStartDeadline))
            << session.dump();
        // The byte of a line has gone before the line shows; the next one not yet.
        EXPECT_TRUE(port.waitForBytes(shown, kStartDeadline));
        EXPECT_EQ(port.received().size(), shown) << session.dump();
        EXPECT_EQ(session.rowText(row + 1), "") << session.dump();
    }
    // The completion line waits for a seventh pause.
    EXPECT_EQ(session.rowText(15), "") << session.dump();
    EXPECT_TRUE(session.waitForRowContaining(15, kCompletion, kStartDeadline)) << session.dump();
    EXPECT_EQ(session.waitForExit(kStartDeadline), 0) << session.dump();
    EXPECT_EQ(port.received(), std::string("\x07\x05\x14\x09\x03\x24", 6));
}

// A board kept in UTC: what is shown is what is sent. 14:05:07 on 9 March at UTC-10 is
// 00:05:07 on the 10th.
TEST(KorvalinDownload, WithUtcShowsAndSendsUtcWhateverTheTimeZone) {
    KORVALIN_E2E_REQUIRE_PROGRAMS();
    HeldPort port;
    SessionOptions options = korvalinOn(port.devicePath());
    options.argv.push_back("--utc");
    options.environment["TZ"] = "HST10";
    TerminalSession session(options);
    ASSERT_TRUE(waitForFirstFrame(session)) << session.dump();
    session.sendKeys(" ");
    ASSERT_EQ(session.waitForExit(kDownloadDeadline), 0) << session.dump();
    EXPECT_EQ(port.received(), std::string("\x07\x05\x00\x10\x03\x24", 6)) << session.dump();
    EXPECT_EQ(session.rowText(3), "  Time   0 : 5 : 7") << session.dump();
    EXPECT_EQ(session.rowText(4), "  Date   10 : 3 : 2024") << session.dump();
    EXPECT_EQ(session.rowText(10), " Hours... 0  Downloaded") << session.dump();
}

TEST(KorvalinDownload, EndsAgainstABoardThatNeverReads) {
    KORVALIN_E2E_REQUIRE_PROGRAMS();
    BoardSimulator board({"--never-read"});
    TerminalSession session(korvalinOn(board.devicePath()));
    ASSERT_TRUE(waitForFirstFrame(session)) << session.dump();
    session.sendKeys(" ");
    EXPECT_EQ(session.waitForExit(10s), 0) << session.dump();
    EXPECT_EQ(session.rowText(15), "  " + kCompletion) << session.dump();
    EXPECT_TRUE(session.cursorVisible());
    expectModesRestored(session);
    EXPECT_EQ(board.stop(), 0) << board.dump();
    EXPECT_EQ(board.lineSettings(), "9600 8N1 raw") << board.dump();
}

}  // namespace
}  // namespace korvalin::e2e
