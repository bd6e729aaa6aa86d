// korvalin's live display in a real pseudo-terminal: the layout and its colours, the clock it
// follows, the keys that must not end it, and the screen it leaves behind.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "korvalin_runs.h"

namespace korvalin::e2e {
namespace {

// Every cell of the screen is light grey on blue once the screen has been cleared.
void expectAllCellsGreyOnBlue(const TerminalSession& session) {
    // Every wrong cell is counted, but only the first three are reported with a dump, or a wrongly
    // coloured screen would repeat the dump for each of its cells.
    int wrong = 0;
    for (int row = 1; row <= session.rows(); ++row) {
        for (int column = 1; column <= session.columns(); ++column) {
            auto cell = session.cell(row, column);
            // PC numbering has 7 for light grey and 1 for blue, where ANSI numbering has 4 for
            // blue.
            if (cell.pcForeground() != 7 || cell.pcBackground() != 1) {
                if (++wrong <= 3) {
                    ADD_FAILURE() << "cell (" << row << "," << column << ") has PC colours "
                                  << cell.pcForeground() << " on " << cell.pcBackground() << "\n"
                                  << session.dump();
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0) << "cells not light grey on blue";
}

// Numbers are drawn without leading zeros, so 14:05:07 reads 14 : 5 : 7. The blanks around the
// texts are part of what is compared, colours included.
const std::vector<ScreenText> kFrameAt140507 = {
    {1, 1, "  " + kTitle + " ", 7, 1},
    {3, 1, "  Time   14 : 5 : 7  ", 7, 1},
    {4, 1, "  Date   9 : 3 : 2024  ", 7, 1},
    {6, 1, "  " + kPrompt + " ", 7, 1},
};

TEST(KorvalinDisplay, DrawsTheLayoutInGreyOnBlueWithTheCursorHidden) {
    KORVALIN_E2E_REQUIRE_PROGRAMS();
    // The port is declared before the session and so destroyed after it, which keeps the line up
    // for as long as the session exists.
    HeldPort port;
    // A clock that stands still keeps the frame the same for as long as the checks take.
    TerminalSession session(korvalinOn(port.devicePath(), "2024-03-09 14:05:07", false));
    ASSERT_TRUE(waitForFirstFrame(session)) << session.dump();

    expectScreen(session, kFrameAt140507);
    // Rows 2, 5 and 7 are the gaps in the layout. Rows 8 and 15 are where the download and its
    // completion message will start, so text there would mean it began without a key.
    for (int row : {2, 5, 7, 8, 15, 16, 25}) {
        EXPECT_EQ(session.rowText(row), "") << "row " << row << "\n" << session.dump();
    }
    expectAllCellsGreyOnBlue(session);
    EXPECT_FALSE(session.cursorVisible()) << session.dump();
    EXPECT_FALSE(session.alternateScreenActive());
    // Drawing alone must send nothing down the line.
    EXPECT_TRUE(port.received().empty());
}

// A shorter row covers only its own cells: what the longer one wrote further right stays.
TEST(KorvalinDisplay, FollowsTheClockAndLeavesTheTailOfALongerRow) {
    KORVALIN_E2E_REQUIRE_PROGRAMS();
    struct Case {
        std::string startsAt;
        std::string timeBefore, dateBefore;  // rows 3 and 4 from column 1
        std::string timeAfter, dateAfter;
    };
    // The row for 14 : 59 : 59 fills 22 columns and the one for 15 : 0 : 0 only 20, so the old "9
    // " stays in columns 21 and 22. At midnight the new row has 19 columns and leaves "59 ". The
    // date row shrinks from 24 to 22 and leaves the "4 " of 2024. Starting at second 58 gives the
    // test time to catch the frame for 59.
    const Case cases[] = {
        {"2024-03-09 14:59:58", "  Time   14 : 59 : 59 ", "  Date   9 : 3 : 2024  ",
         "  Time   15 : 0 : 0 9 ", "  Date   9 : 3 : 2024  "},
        {"2024-12-31 23:59:58", "  Time   23 : 59 : 59 ", "  Date   31 : 12 : 2024 ",
         "  Time   0 : 0 : 0 59 ", "  Date   1 : 1 : 2025 4 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.startsAt);
        HeldPort port;
        TerminalSession session(korvalinOn(port.devicePath(), c.startsAt));
        // The comparison runs over the full length of the expected text, so the leftover
        // characters and the blank after them count too. Both rows must match in the same look at
        // the screen.
        auto rowsRead = [&](const std::string& time, const std::string& date) {
            return session.textAt(3, 1, static_cast<int>(time.size())) == time &&
                   session.textAt(4, 1, static_cast<int>(date.size())) == date;
        };
        ASSERT_TRUE(
            session.waitFor([&] { return rowsRead(c.timeBefore, c.dateBefore); }, kStartDeadline))
            << session.dump();
        ASSERT_TRUE(
            session.waitFor([&] { return rowsRead(c.timeAfter, c.dateAfter); }, kStartDeadline))
            << session.dump();
        EXPECT_FALSE(session.exited());
    }
}

struct KeyCase {
    const char* name;
    std::string bytes;  // what the terminal sends for the key
};

// GoogleTest calls this to print a parameter; the name keeps raw control bytes out of the test
// output.
void PrintTo(const KeyCase& key, std::ostream* out) {
    *out << key.name;
}

// Keys other than the space bar are taken and ignored; the space bar still ends the loop.
class KorvalinIgnoredKey : public testing::TestWithParam<KeyCase> {};

TEST_P(KorvalinIgnoredKey, KeepsTheDisplayRunningUntilTheSpaceBar) {
    KORVALIN_E2E_REQUIRE_PROGRAMS();
    const std::string& key = GetParam().bytes;
    HeldPort port;
    TerminalSession session(korvalinOn(port.devicePath()));
    // The key is sent only once the display is running, so it is the display loop that has to
    // ignore it. Keys typed earlier have their own test below.
    ASSERT_TRUE(waitForFirstFrame(session)) << session.dump();

    session.sendKeys(key);
    // Two new seconds: the frame after the key's own frame is drawn as well.
    std::string shown = session.textAt(3, 3, 18);
    // The 18 cells from column 3 hold the time without the leading blanks, with room for a
    // two-digit second such as 14 : 5 : 10. Each change from the last text seen is one new frame.
    for (int tick = 0; tick < 2; ++tick) {
        ASSERT_TRUE(
            session.waitFor([&] { return session.textAt(3, 3, 18) != shown; }, kStartDeadline))
            << session.dump();
        shown = session.textAt(3, 3, 18);
    }
    EXPECT_FALSE(session.exited()) << session.dump();
    EXPECT_TRUE(port.received().empty()) << "bytes sent after an ignored key";
    // Row 8 would show the first download line if the key had been taken for the space bar.
    EXPECT_EQ(session.rowText(8), "") << session.dump();

    session.sendKeys(" ");
    EXPECT_TRUE(session.waitForRowContaining(15, kCompletion, kDownloadDeadline)) << session.dump();
    EXPECT_EQ(session.waitForExit(kStartDeadline), 0) << session.dump();
    // One byte for each of seconds, minutes, hours, date, month and year: the ignored key has
    // neither added a byte nor set off a second download.
    EXPECT_EQ(port.received().size(), 6u);
}

// Ctrl-C, Ctrl-Z and Ctrl-backslash would normally raise SIGINT, SIGTSTP and SIGQUIT, so they show
// that the terminal no longer turns keys into signals that end or stop the program. F1 and Up send
// three bytes each, starting with the byte that Escape sends alone, and none of these may end the
// loop.
INSTANTIATE_TEST_SUITE_P(Keys, KorvalinIgnoredKey,
                         testing::Values(KeyCase{"Letter", "a"}, KeyCase{"Enter", "\r"},
                                         KeyCase{"Escape", "\x1b"}, KeyCase{"F1", "\x1bOP"},
                                         KeyCase{"Up", "\x1b[A"}, KeyCase{"CtrlC", "\x03"},
                                         KeyCase{"CtrlZ", "\x1a"},
                                         KeyCase{"CtrlBackslash", "\x1c"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KorvalinDisplay, LeavesItsFinalScreenWithTheCursorShownAndTheModesRestored) {
    KORVALIN_E2E_REQUIRE_PROGRAMS();
    HeldPort port;
    TerminalSession session(korvalinOn(port.devicePath()));
    ASSERT_TRUE(waitForFirstFrame(session)) << session.dump();
    // Seeing the cursor hidden here gives the later check its meaning: the program must have shown
    // it again.
    EXPECT_FALSE(session.cursorVisible());
    session.sendKeys(" ");
    ASSERT_EQ(session.waitForExit(kDownloadDeadline), 0) << session.dump();

    // The clock runs on during the download, yet rows 3 and 4 must still show 14:05:07, the values
    // that the lines below report as downloaded.
    expectScreen(session, kFrameAt140507);
    expectScreen(session, {
                              {8, 1, " Seconds. 7  Downloaded ", 7, 1},
                              {9, 1, " Minutes. 5  Downloaded ", 7, 1},
                              {10, 1, " Hours... 14  Downloaded ", 7, 1},
                              {11, 1, " Date.... 9  Downloaded ", 7, 1},
                              {12, 1, " Months.. 3  Downloaded ", 7, 1},
                              {13, 1, " Year.... 24  Downloaded ", 7, 1},
                              {15, 1, "  " + kCompletion + " ", 7, 1},
                          });
    EXPECT_EQ(session.rowText(14), "");
    EXPECT_EQ(session.rowText(16), "");
    EXPECT_TRUE(session.cursorVisible()) << session.dump();
    // The cursor rests at the start of the row below the completion message, so whatever the shell
    // prints next does not overwrite the result.
    EXPECT_EQ(session.cursor(), (CursorPosition{16, 1})) << session.dump();
    EXPECT_FALSE(session.alternateScreenActive());
    expectModesRestored(session);
}

TEST(KorvalinDisplay, DownloadsAfterKeysTypedBeforeTheFirstFrame) {
    KORVALIN_E2E_REQUIRE_PROGRAMS();
    HeldPort port;
    TerminalSession session(korvalinOn(port.devicePath()));
    // No frame is awaited, so these keys may reach the terminal before the program reads it. The
    // space must survive the start while x and y are dropped.
    session.sendKeys("x");
    session.sendKeys("y");
    session.sendKeys(" ");
    EXPECT_TRUE(session.waitForRowContaining(15, kCompletion, kDownloadDeadline)) << session.dump();
    EXPECT_EQ(session.waitForExit(kStartDeadline), 0) << session.dump();
    // Six bytes mean exactly one download, however early the keys came.
    EXPECT_EQ(port.received().size(), 6u);
}

// The same cells whatever the terminal type: colours and clearing come out the same.
class KorvalinTerminalType : public testing::TestWithParam<const char*> {};

TEST_P(KorvalinTerminalType, DrawsTheSameCells) {
    KORVALIN_E2E_REQUIRE_PROGRAMS();
    HeldPort port;
    // The clock runs: a clock standing still would hold the download's pauses for ever.
    auto options = korvalinOn(port.devicePath());
    options.term = GetParam();
    TerminalSession session(options);
    // Both conditions must hold at once, so the checks below see a whole frame. The expected row
    // has no blanks at its end here, unlike the entry in kFrameAt140507, because rowText leaves
    // them out.
    ASSERT_TRUE(session.waitFor(
        [&] { return promptShown(session) && session.rowText(3) == "  Time   14 : 5 : 7"; },
        kStartDeadline))
        << session.dump();
    expectScreen(session, kFrameAt140507);
    // Terminal types differ in whether clearing fills the screen with the current background
    // colour, so cells without text are checked as well.
    expectAllCellsGreyOnBlue(session);
    EXPECT_FALSE(session.cursorVisible());

    session.sendKeys(" ");
    ASSERT_EQ(session.waitForExit(kDownloadDeadline), 0) << session.dump();
    // The last download line and the completion message stand for the whole download; the other
    // lines are checked in the final screen test above.
    expectScreen(session, {{13, 1, " Year.... 24  Downloaded ", 7, 1},
                           {15, 1, "  " + kCompletion + " ", 7, 1}});
    EXPECT_TRUE(session.cursorVisible());
    EXPECT_EQ(session.cursor(), (CursorPosition{16, 1})) << session.dump();
    EXPECT_FALSE(session.alternateScreenActive());
    expectModesRestored(session);
}

INSTANTIATE_TEST_SUITE_P(Terms, KorvalinTerminalType,
                         testing::Values("xterm-256color", "tmux-256color", "screen", "linux"),
                         [](const auto& info) {
                             std::string name = info.param;
                             // GoogleTest does not accept a hyphen in a test name, so
                             // "xterm-256color" becomes "xterm256color".
                             std::erase(name, '-');
                             return name;
                         });

}  // namespace
}  // namespace korvalin::e2e
