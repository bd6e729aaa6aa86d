// korvalin.exe under Wine, in a pseudo-terminal that Wine's console draws to, with COM1 linked
// to the simulated board's pseudo-terminal inside the project's sandbox: the layout, the keys,
// a download, the year 1999 refused, an absent port.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvalin_runs.h"

namespace korvalin::e2e {
namespace {

// Wine starts its own services first, and a run with a faked clock makes it check its prefix.
constexpr Timeout kWineStartDeadline = 60s;

// korvalin.exe in the sandbox; COM1 is `com1` when given, else the prefix has no COM port.
SessionOptions korvalinExe(const std::string& com1) {
    SessionOptions options;
    options.argv = {KORVALIN_WINE_SANDBOX, "--prefix", KORVALIN_WINE_PREFIX};
    if (!com1.empty()) {
        options.argv.insert(options.argv.end(), {"--com1", com1});
    }
    options.argv.push_back(KORVALIN_WINDOWS_PROGRAM);
    options.environment["KORVALIN_COM1"] = "COM1";
    return options;
}

bool firstFrameUnderWine(TerminalSession& session) {
    return session.waitFor([&] { return promptShown(session); }, kWineStartDeadline);
}

#define KORVALIN_WINE_REQUIRE_BOARD()                                 \
    do {                                                              \
        if (::korvalin::e2e::BoardSimulator::programPath().empty()) { \
            GTEST_SKIP() << "this build has no korvalin-board-sim";   \
        }                                                             \
    } while (false)

TEST(KorvalinUnderWine, ShowsTheLayoutAndSetsTheBoard) {
    KORVALIN_WINE_REQUIRE_BOARD();
    BoardSimulator board;
    TerminalSession session(korvalinExe(board.devicePath()));
    ASSERT_TRUE(firstFrameUnderWine(session)) << session.dump();
    EXPECT_EQ(session.rowText(1), "  " + kTitle) << session.dump();
    EXPECT_TRUE(session.rowText(3).starts_with("  Time")) << session.dump();
    EXPECT_TRUE(session.rowText(4).starts_with("  Date")) << session.dump();
    EXPECT_EQ(session.cell(1, 3).pcBackground(), 1) << "the screen is blue";
    EXPECT_EQ(session.cell(20, 70).pcBackground(), 1) << "every cell of the window";
    EXPECT_FALSE(session.alternateScreenActive());

    session.sendKeys(" ");
    ASSERT_EQ(session.waitForExit(kWineStartDeadline), 0) << session.dump();
    ASSERT_EQ(board.stop(), 0) << board.dump();
    EXPECT_EQ(board.bytes().size(), 6u) << board.dump();
    EXPECT_TRUE(board.lineSettings().value_or("").starts_with("9600 8N1")) << board.dump();
    EXPECT_EQ(board.linesStartingWith("download complete").size(), 1u) << board.dump();
    expectThePacingHeld(board);
    EXPECT_EQ(session.rowText(15), "  " + kCompletion) << session.dump();
    EXPECT_TRUE(session.cursorVisible());
    EXPECT_EQ(session.cursor(), (CursorPosition{16, 1})) << session.dump();
}

// Ctrl+C and Escape are keys like any other: the display stays until the space bar.
TEST(KorvalinUnderWine, KeysOtherThanTheSpaceBarLeaveTheDisplayUp) {
    KORVALIN_WINE_REQUIRE_BOARD();
    BoardSimulator board;
    TerminalSession session(korvalinExe(board.devicePath()));
    ASSERT_TRUE(firstFrameUnderWine(session)) << session.dump();
    for (const std::string key : {"q", "\x03", "\x1b", "\r"}) {
        session.sendKeys(key);
    }
    EXPECT_FALSE(session.waitForExit(2s).has_value()) << session.dump();
    EXPECT_TRUE(promptShown(session)) << session.dump();
    EXPECT_TRUE(board.bytes().empty()) << board.dump();
    session.sendKeys(" ");
    EXPECT_EQ(session.waitForExit(kWineStartDeadline), 0) << session.dump();
}

// Standard input from a pipe: read without waiting, the space starts the download, and input
// that ends first ends the run with status 3 and nothing sent.
TEST(KorvalinUnderWine, ReadsARedirectedInputAsOnLinux) {
    KORVALIN_WINE_REQUIRE_BOARD();
    for (const bool space : {true, false}) {
        SCOPED_TRACE(space ? "a space" : "the end of input");
        BoardSimulator board;
        SessionOptions options = korvalinExe(board.devicePath());
        options.standardInput = Redirect::pipe();
        TerminalSession session(options);
        ASSERT_TRUE(firstFrameUnderWine(session)) << session.dump();
        if (space) {
            session.writeStandardInput("x ");
        }
        session.closeStandardInput();
        ASSERT_EQ(session.waitForExit(kWineStartDeadline), space ? 0 : 3) << session.dump();
        ASSERT_EQ(board.stop(), 0) << board.dump();
        EXPECT_EQ(board.bytes().size(), space ? 6u : 0u) << board.dump();
    }
}

TEST(KorvalinUnderWine, RefusesTheYear1999AtItsByteAndReportsIt) {
    KORVALIN_WINE_REQUIRE_BOARD();
    BoardSimulator board;
    SessionOptions options = korvalinExe(board.devicePath());
    options.fakeTime("1999-12-31 10:20:30");
    TerminalSession session(options);
    ASSERT_TRUE(firstFrameUnderWine(session)) << session.dump();
    session.sendKeys(" ");
    ASSERT_TRUE(session.waitForRowContaining(16, kHitAnyKey, kWineStartDeadline)) << session.dump();
    EXPECT_EQ(session.rowText(14), kYearFailure) << session.dump();
    EXPECT_EQ(session.rowText(15), "") << "no completion line\n" << session.dump();
    ASSERT_EQ(answerPrompt(session, "k"), 1) << session.dump();
    ASSERT_EQ(board.stop(), 0) << board.dump();
    EXPECT_EQ(board.bytes().size(), 5u) << "all but the year\n" << board.dump();
}

TEST(KorvalinUnderWine, AnAbsentPortIsDeviceUnavailableWithItsDiagnosis) {
    TerminalSession session(korvalinExe(""));
    ASSERT_TRUE(session.waitForRowContaining(2, kNoPort, kWineStartDeadline)) << session.dump();
    ASSERT_EQ(answerPrompt(session, "k"), 1) << session.dump();
    bool diagnosed = false;
    for (int row = 1; row <= session.rows(); ++row) {
        diagnosed = diagnosed || session.rowText(row).starts_with("korvalin: COM1: no such device");
    }
    EXPECT_TRUE(diagnosed) << session.dump();
}

}  // namespace
}  // namespace korvalin::e2e
