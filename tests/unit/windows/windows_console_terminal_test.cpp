#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_console.h"
#include "platform/windows/console_terminal.h"

namespace korvalin {
namespace {

using fakes::FakeConsole;
using fakes::inputHandle;
using fakes::key;
using fakes::outputHandle;
using fakes::resize;
using fakes::userInputMode;
using testing::ElementsAre;
using testing::IsEmpty;

struct WindowsConsoleTerminal : testing::Test {
    FakeConsole console;
};

TEST_F(WindowsConsoleTerminal, TheWindowAtStartIsTheScreenAndItsModesChangeForTheRunOnly) {
    {
        ConsoleTerminal terminal(console, inputHandle, outputHandle);
        EXPECT_EQ(terminal.size().rows, 30);
        EXPECT_EQ(terminal.size().columns, 100);
        EXPECT_EQ(console.inputMode,
                  static_cast<DWORD>(ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS));
        terminal.restore({16, 1});
    }
    EXPECT_EQ(console.inputMode, userInputMode);
    EXPECT_THAT(console.log, ElementsAre("cursor shown", "cursor at 115,0"));
    EXPECT_EQ(console.cursorInfo.dwSize, 40u);  // the user's cursor shape is kept
}

// A window larger than any terminal gets a screen of the largest one; the cells beyond are left
// alone.
TEST_F(WindowsConsoleTerminal, AWindowLargerThanAnyTerminalGetsTheLargestScreen) {
    console.window = {0, 0, 32766, 2999};  // 3000 rows by 32767 columns
    ConsoleTerminal terminal(console, inputHandle, outputHandle);
    EXPECT_EQ(terminal.size().rows, 1000);
    EXPECT_EQ(terminal.size().columns, 1000);
    DisplayMemory screen(1000, 1000);
    screen.at(1000, 1000).character = 'K';
    terminal.present(screen, {1, 1}, false);
    // Every row, no wider than the screen, then the cursor hidden.
    ASSERT_EQ(console.log.size(), 1001u);
    EXPECT_EQ(console.log[999], "write 999,0 '" + std::string(999, ' ') + "K'");
}

TEST_F(WindowsConsoleTerminal, OnlyChangedCellsAreWrittenIntoTheWindow) {
    ConsoleTerminal terminal(console, inputHandle, outputHandle);
    DisplayMemory screen(30, 100);
    screen.at(1, 1).character = 'K';
    terminal.present(screen, {1, 1}, false);
    EXPECT_EQ(console.log.size(), 31u);  // every row once, then the cursor hidden
    EXPECT_EQ(console.log.front(), "write 100,0 'K" + std::string(99, ' ') + "'");
    EXPECT_EQ(console.log.back(), "cursor hidden");

    console.log.clear();
    screen.at(3, 5).character = 'x';
    screen.at(3, 7).character = 'y';
    terminal.present(screen, {1, 1}, false);
    EXPECT_THAT(console.log, ElementsAre("write 102,4 'x y'"));

    console.log.clear();
    terminal.present(screen, {1, 1}, false);
    EXPECT_THAT(console.log, IsEmpty());

    // A redraw sends every row at once, as a resize during a pause or at the key prompt needs.
    terminal.redrawAll();
    EXPECT_EQ(console.log.size(), 31u);  // every row again, and the cursor
    console.log.clear();
    terminal.present(screen, {1, 1}, false);
    EXPECT_THAT(console.log, IsEmpty());
}

// The classic console's window over a scroll-back buffer moves when it is resized or
// scrolled, and no event says so: each frame finds it where it is.
TEST_F(WindowsConsoleTerminal, TheDrawingFollowsTheWindowOverTheBuffer) {
    ConsoleTerminal terminal(console, inputHandle, outputHandle);
    DisplayMemory screen(30, 100);
    screen.at(1, 1).character = 'K';
    terminal.present(screen, {1, 1}, false);
    console.log.clear();
    console.window = {0, 200, 99, 229};
    terminal.present(screen, {16, 1}, true);
    ASSERT_EQ(console.log.size(), 32u);  // every row, the cursor shown and placed
    EXPECT_EQ(console.log.front(), "write 200,0 'K" + std::string(99, ' ') + "'");
    EXPECT_EQ(console.log[29], "write 229,0 '" + std::string(100, ' ') + "'");
    EXPECT_EQ(console.log.back(), "cursor at 215,0");
    console.log.clear();
    terminal.restore({16, 1});
    EXPECT_EQ(console.log.back(), "cursor at 215,0");
}

// Made smaller than the layout after the start, the window shows the cells that fit, as on
// Linux, and the cursor stays inside it; made larger again, it shows them all.
TEST_F(WindowsConsoleTerminal, AWindowShrunkAfterTheStartIsClipped) {
    ConsoleTerminal terminal(console, inputHandle, outputHandle);
    DisplayMemory screen(30, 100);
    screen.at(1, 1).character = 'K';
    terminal.present(screen, {1, 1}, false);
    console.log.clear();
    console.window = {0, 100, 39, 109};  // 10 rows by 40 columns
    terminal.present(screen, {16, 60}, true);
    ASSERT_EQ(console.log.size(), 12u);  // ten rows, the cursor shown and placed
    EXPECT_EQ(console.log.front(), "write 100,0 'K" + std::string(39, ' ') + "'");
    EXPECT_EQ(console.log[9], "write 109,0 '" + std::string(40, ' ') + "'");
    EXPECT_EQ(console.log.back(), "cursor at 109,39");
    EXPECT_EQ(terminal.size().rows, 30) << "the layout keeps its size";

    console.log.clear();
    screen.at(20, 1).character = 'x';  // below the window: not drawn
    terminal.present(screen, {16, 60}, true);
    EXPECT_THAT(console.log, IsEmpty());

    console.window = {0, 100, 99, 129};
    terminal.present(screen, {16, 60}, true);
    EXPECT_EQ(console.log.size(), 31u);  // every row, and the cursor placed
    EXPECT_EQ(console.log[19], "write 119,0 'x" + std::string(99, ' ') + "'");
}

TEST_F(WindowsConsoleTerminal, ASuspendGivesTheModesBackAndTheRedrawTakesThemAgain) {
    ConsoleTerminal terminal(console, inputHandle, outputHandle);
    terminal.suspend({5, 1});
    EXPECT_EQ(console.inputMode, userInputMode);
    EXPECT_EQ(console.log.back(), "cursor at 104,0");
    terminal.redrawAll();
    EXPECT_EQ(console.inputMode, static_cast<DWORD>(ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS));
}

TEST_F(WindowsConsoleTerminal, AShownCursorStandsAtItsCellAndAFullLinesInTheLastColumn) {
    ConsoleTerminal terminal(console, inputHandle, outputHandle);
    const DisplayMemory screen(30, 100);
    terminal.present(screen, {1, 1}, false);
    console.log.clear();
    terminal.present(screen, {4, 101}, true);
    EXPECT_THAT(console.log, ElementsAre("cursor shown", "cursor at 103,99"));
}

// A text shown over the screen (the port's name at the key prompt) covers the cells from its
// own, and the screen below comes back with an empty text or the next present.
TEST_F(WindowsConsoleTerminal, ATextShownOverTheScreenCoversItsCellsUntilPutBack) {
    struct Case {
        const char* name;
        std::vector<std::string> shownOver;  // in turn, after the screen was presented
        bool presentAfter;
        std::vector<std::string> lastWrites;  // those of the last step
    };
    const std::string pastTheWidth(120, 'x');
    const Case cases[] = {
        {"lands on its row from its column", {"Port"}, false, {"write 101,2 'Port'"}},
        {"shows ASCII alone", {"C\xc3\xa9M"}, false, {"write 101,2 'C??M'"}},
        {"an empty text puts the screen back", {"Port", ""}, false, {"write 101,2 'K   '"}},
        {"a present puts the screen back", {"Port"}, true, {"write 101,2 'K   '"}},
        {"a second text covers the screen, not the first text",
         {"Port", "ab"},
         false,
         {"write 101,2 'ab  '"}},
        {"ends at the screen's last column",
         {pastTheWidth},
         false,
         {"write 101,2 '" + std::string(98, 'x') + "'"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeConsole console;
        ConsoleTerminal terminal(console, inputHandle, outputHandle);
        DisplayMemory screen(30, 100);
        screen.at(2, 3).character = 'K';
        terminal.present(screen, {1, 1}, false);
        for (const std::string& text : c.shownOver) {
            console.log.clear();
            terminal.showOver({2, 3}, text);
        }
        if (c.presentAfter) {
            console.log.clear();
            terminal.present(screen, {1, 1}, false);
        }
        EXPECT_EQ(console.log, c.lastWrites);
    }
}

TEST_F(WindowsConsoleTerminal, KeysAreTakenFromTheInputPeekedFirstAndSizesNoted) {
    ConsoleTerminal terminal(console, inputHandle, outputHandle);
    Keyboard& keyboard = terminal.keyboard();
    EXPECT_FALSE(keyboard.keyWaiting());
    EXPECT_THAT(console.reads, ElementsAre("peek 0"));

    console.reads.clear();
    console.waiting = {key(L'a', 30), key(L'a', 30, false), resize(), key(0, 59, true, 2),
                       key(0, 42)};  // Shift alone gives nothing
    ASSERT_TRUE(keyboard.keyWaiting());
    EXPECT_THAT(console.reads, ElementsAre("peek 5", "read 5", "peek 0"));
    EXPECT_EQ(keyboard.takeKey(), (KeyStroke{'a', 30}));
    ASSERT_TRUE(keyboard.keyWaiting());
    EXPECT_EQ(keyboard.takeKey(), (KeyStroke{0, 59}));
    ASSERT_TRUE(keyboard.keyWaiting());
    EXPECT_EQ(keyboard.takeKey(), (KeyStroke{0, 59}));
    EXPECT_FALSE(keyboard.keyWaiting());
}

TEST_F(WindowsConsoleTerminal, AWindowResizedIsNotedOnceAmongTheKeys) {
    ConsoleKeyboard keyboard(console, inputHandle);
    console.waiting = {resize(), key(L' ', 57), resize()};
    EXPECT_TRUE(keyboard.takeResize());
    EXPECT_FALSE(keyboard.takeResize());
    ASSERT_TRUE(keyboard.keyWaiting());
    EXPECT_EQ(keyboard.takeKey(), (KeyStroke{' ', 57}));
}

}  // namespace
}  // namespace korvalin
