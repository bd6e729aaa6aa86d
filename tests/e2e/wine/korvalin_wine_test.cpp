// korvalin.exe under Wine, in a pseudo-terminal that Wine's console draws to, with COM1 linked
// to the simulated board's pseudo-terminal inside the project's sandbox: the layout, the keys,
// a download, the names people type for a port, the year 1999 refused, an absent port and a
// device that is no port, the window resized during the download, an answer into a pipe whose
// reader has gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "korvalin_runs.h"

namespace korvalin::e2e {
namespace {

// Wine starts its own services first, and a run with a faked clock makes it check its prefix.
constexpr Timeout kWineStartDeadline = 60s;

inline const std::string kCloseWindow = "Press any key to close this window";

// korvalin.exe in the sandbox, with `arguments`; COM1 is `com1` when given, else the prefix
// has no COM port. `before` goes before korvalin.exe: a program that starts it.
SessionOptions korvalinExe(const std::string& com1, const std::vector<std::string>& arguments = {},
                           const std::vector<std::string>& before = {}) {
    SessionOptions options;
    options.argv = {KORVALIN_WINE_SANDBOX, "--prefix", KORVALIN_WINE_PREFIX};
    if (!com1.empty()) {
        options.argv.insert(options.argv.end(), {"--com1", com1});
    }
    options.argv.insert(options.argv.end(), before.begin(), before.end());
    options.argv.push_back(KORVALIN_WINDOWS_PROGRAM);
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.environment["KORVALIN_COM1"] = "COM1";
    return options;
}

bool firstFrameUnderWine(TerminalSession& session) {
    return session.waitFor([&] { return promptShown(session); }, kWineStartDeadline);
}

// The row that holds `text`, or 0.
int rowHolding(const TerminalSession& session, const std::string& text) {
    for (int row = 1; row <= session.rows(); ++row) {
        if (session.rowText(row).find(text) != std::string::npos) {
            return row;
        }
    }
    return 0;
}

// Started straight from the sandbox, korvalin.exe has Wine's console to itself, as after a
// double-click: it asks for a key before the window would close. The row of that prompt, or
// 0 when it never came; then the exit status.
struct Closed {
    int promptRow;
    std::optional<int> status;
};
Closed closeTheWindow(TerminalSession& session) {
    int row = 0;
    session.waitFor([&] { return (row = rowHolding(session, kCloseWindow)) != 0; },
                    kWineStartDeadline);
    return {row, answerPrompt(session, "k")};
}

// The Wine path of a file of this machine.
std::string winePath(const std::string& path) {
    std::string windows = "Z:" + path;
    std::replace(windows.begin(), windows.end(), '/', '\\');
    return windows;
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
    const Closed closed = closeTheWindow(session);
    EXPECT_EQ(closed.promptRow, 16) << session.dump();
    ASSERT_EQ(closed.status, 0) << session.dump();
    ASSERT_EQ(board.stop(), 0) << board.dump();
    EXPECT_EQ(board.bytes().size(), 6u) << board.dump();
    EXPECT_TRUE(board.lineSettings().value_or("").starts_with("9600 8N1")) << board.dump();
    EXPECT_EQ(board.linesStartingWith("download complete").size(), 1u) << board.dump();
    expectThePacingHeld(board);
    EXPECT_EQ(session.rowText(15), "  " + kCompletion) << session.dump();
    EXPECT_TRUE(session.cursorVisible());
    // On the line below the prompt. (The sandbox leaves echo to the terminal: keys sent once
    // the program has ended show there.)
    EXPECT_EQ(session.cursor().row, 17) << session.dump();
}

// COM1: as DOS wrote it, typed on the command line, opens COM1.
TEST(KorvalinUnderWine, APortNamedWithItsColonIsThePort) {
    KORVALIN_WINE_REQUIRE_BOARD();
    BoardSimulator board;
    TerminalSession session(korvalinExe(board.devicePath(), {"--port", "COM1:"}));
    ASSERT_TRUE(firstFrameUnderWine(session)) << session.dump();
    session.sendKeys(" ");
    ASSERT_EQ(closeTheWindow(session).status, 0) << session.dump();
    ASSERT_EQ(board.stop(), 0) << board.dump();
    EXPECT_EQ(board.bytes().size(), 6u) << board.dump();
}

// The window resized during the download's pauses is drawn again, clipped while it is smaller
// and whole once it is larger again; the download keeps its pacing. Wine's console neither
// follows its pseudo-terminal's size nor shows there what left its buffer, so a program that
// shares the console resizes it as the user would, and reads back what it holds at the end.
TEST(KorvalinUnderWine, AWindowResizedDuringTheDownloadIsDrawnAgain) {
    KORVALIN_WINE_REQUIRE_BOARD();
    BoardSimulator board;
    TemporaryDirectory folder;
    const std::string sizeFile = folder.file("size");
    std::string control = folder.file("");
    control.pop_back();  // the folder, without its last slash
    TerminalSession session(
        korvalinExe(board.devicePath(), {}, {KORVALIN_CONSOLE_RESIZER, winePath(control)}));
    ASSERT_TRUE(firstFrameUnderWine(session)) << session.dump();
    session.sendKeys(" ");
    ASSERT_TRUE(session.waitForRowContaining(8, "Downloaded", kWineStartDeadline))
        << session.dump();
    // Smaller, then as large as before, with more than 2 s of the download still to come: the
    // helper takes each size at once, and removes its file when it has.
    for (const char* size : {"40 12", "80 25"}) {
        writeFile(sizeFile, size);
        ASSERT_TRUE(
            session.waitFor([&] { return !std::filesystem::exists(sizeFile); }, kWineStartDeadline))
            << size;
    }
    // Shared with the program that started it, the console is not korvalin's alone: no key is
    // asked for at the end.
    ASSERT_EQ(session.waitForExit(kWineStartDeadline), 0) << session.dump();
    ASSERT_EQ(board.stop(), 0) << board.dump();
    EXPECT_EQ(board.bytes().size(), 6u) << board.dump();
    expectThePacingHeld(board);

    std::vector<std::string> text;
    std::vector<std::string> colours;
    std::istringstream screenLines(readFile(folder.file("screen.txt")));
    std::istringstream colourLines(readFile(folder.file("colours.txt")));
    for (std::string line; std::getline(screenLines, line);) {
        text.push_back(line);
    }
    for (std::string line; std::getline(colourLines, line);) {
        colours.push_back(line);
    }
    ASSERT_EQ(text.size(), 25u);
    ASSERT_EQ(colours.size(), 25u);
    EXPECT_TRUE(text[0].starts_with("  " + kTitle)) << text[0];
    EXPECT_TRUE(text[5].starts_with("  " + kPrompt)) << text[5];
    EXPECT_TRUE(text[12].starts_with(" Year")) << text[12];
    EXPECT_TRUE(text[14].starts_with("  " + kCompletion)) << text[14];
    // Light grey on blue in every cell, those the smaller window cut off too.
    std::string blueRow;
    for (int cell = 0; cell < 80; ++cell) {
        blueRow += "17";
    }
    for (int row = 0; row < 25; ++row) {
        EXPECT_EQ(colours[row], blueRow) << "row " << row + 1;
    }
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
    EXPECT_EQ(closeTheWindow(session).status, 0) << session.dump();
}

// Standard input from a pipe: read without waiting. A space that comes before the settle time
// is held, and downloads although the input ends just after it; input that ends with no space
// ends the run with status 3 and nothing sent.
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

// A port that is absent, and a DOS device that is no port (never opened), each with the line
// that says why below the report.
TEST(KorvalinUnderWine, APortThatCannotBeUsedIsDeviceUnavailableWithItsDiagnosis) {
    const struct {
        std::vector<std::string> arguments;
        std::string diagnosis;
    } cases[] = {
        {{}, "korvalin: COM1: no such device (error 2); no serial ports found"},
        {{"--port", "CON"}, "korvalin: CON: not a serial port"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.diagnosis);
        TerminalSession session(korvalinExe("", c.arguments));
        ASSERT_TRUE(session.waitForRowContaining(2, kNoPort, kWineStartDeadline)) << session.dump();
        // The diagnosis stands below the report before the report's key is read, and that key
        // closes the window: the window asks for no second one.
        ASSERT_TRUE(session.waitFor([&] { return rowHolding(session, c.diagnosis) != 0; },
                                    kWineStartDeadline))
            << session.dump();
        ASSERT_EQ(answerPrompt(session, "k"), 1) << session.dump();
        EXPECT_EQ(rowHolding(session, kCloseWindow), 0) << session.dump();
    }
}

// An answer into a pipe whose reader went away before korvalin wrote: status 232, and not a
// word more, not even the window's key prompt. The pipe is a FIFO opened at both ends, its
// reading end closed before the sandbox starts.
TEST(KorvalinUnderWine, AnAnswerIntoAGoneReaderEndsWith232AndNothingMore) {
    for (const char* option : {"--help", "--version"}) {
        SCOPED_TRACE(option);
        SessionOptions options = korvalinExe("", {option});
        std::vector<std::string> argv{
            "sh", "-c",
            "fifo=$(mktemp -u) && mkfifo \"$fifo\" && exec 3<>\"$fifo\" 4>\"$fifo\" 3<&- && "
            "rm \"$fifo\" && exec \"$@\" >&4 4>&-",
            "sh"};
        argv.insert(argv.end(), options.argv.begin(), options.argv.end());
        options.argv = argv;
        TerminalSession session(options);
        ASSERT_EQ(session.waitForExit(kWineStartDeadline), 232) << session.dump();
        EXPECT_EQ(rowHolding(session, "korvalin"), 0) << session.dump();
        EXPECT_EQ(rowHolding(session, kCloseWindow), 0) << session.dump();
    }
}

}  // namespace
}  // namespace korvalin::e2e
