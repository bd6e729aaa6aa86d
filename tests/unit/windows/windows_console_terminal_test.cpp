#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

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

    terminal.redrawAll();
    terminal.present(screen, {1, 1}, false);
    EXPECT_EQ(console.log.size(), 31u);  // every row again, and the cursor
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
