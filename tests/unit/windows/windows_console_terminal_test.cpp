#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/windows/console_calls.h"
#include "platform/windows/console_terminal.h"

namespace korvalin {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

const auto inputHandle = reinterpret_cast<HANDLE>(0x10);
const auto outputHandle = reinterpret_cast<HANDLE>(0x20);
constexpr DWORD userInputMode = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                ENABLE_QUICK_EDIT_MODE | ENABLE_EXTENDED_FLAGS | ENABLE_MOUSE_INPUT;

// A console whose window shows rows 101-130 and columns 1-100 of a larger screen buffer.
struct FakeConsole final : ConsoleCalls {
    bool screenBufferInfo(HANDLE output, CONSOLE_SCREEN_BUFFER_INFO& info) override {
        EXPECT_EQ(output, outputHandle);
        info = {};
        info.dwSize = {120, 9001};
        info.srWindow = {0, 100, 99, 129};
        return true;
    }
    bool getMode(HANDLE handle, DWORD& mode) override {
        EXPECT_EQ(handle, inputHandle);
        mode = inputMode;
        return true;
    }
    bool setMode(HANDLE handle, DWORD mode) override {
        EXPECT_EQ(handle, inputHandle);
        inputMode = mode;
        return true;
    }
    bool getCursorInfo(HANDLE, CONSOLE_CURSOR_INFO& info) override {
        info = cursorInfo;
        return true;
    }
    bool setCursorInfo(HANDLE, const CONSOLE_CURSOR_INFO& info) override {
        cursorInfo = info;
        log.push_back(info.bVisible ? "cursor shown" : "cursor hidden");
        return true;
    }
    bool setCursorPosition(HANDLE, COORD position) override {
        log.push_back("cursor at " + std::to_string(position.Y) + "," + std::to_string(position.X));
        return true;
    }
    bool writeCells(HANDLE output, const CHAR_INFO* cells, COORD size, SMALL_RECT region) override {
        EXPECT_EQ(output, outputHandle);
        EXPECT_EQ(size.Y, 1);
        EXPECT_EQ(region.Right - region.Left + 1, size.X);
        std::string text;
        for (SHORT i = 0; i < size.X; ++i) {
            text += static_cast<char>(cells[i].Char.UnicodeChar);
        }
        log.push_back("write " + std::to_string(region.Top) + "," + std::to_string(region.Left) +
                      " '" + text + "'");
        return true;
    }
    DWORD peekInput(HANDLE, INPUT_RECORD* records, DWORD capacity) override {
        const DWORD count = std::min<DWORD>(capacity, static_cast<DWORD>(waiting.size()));
        std::copy_n(waiting.begin(), count, records);
        reads.push_back("peek " + std::to_string(count));
        return count;
    }
    DWORD readInput(HANDLE, INPUT_RECORD* records, DWORD count) override {
        EXPECT_LE(count, waiting.size()) << "a read that would block";
        std::copy_n(waiting.begin(), count, records);
        waiting.erase(waiting.begin(), waiting.begin() + count);
        reads.push_back("read " + std::to_string(count));
        return count;
    }

    DWORD inputMode = userInputMode;
    CONSOLE_CURSOR_INFO cursorInfo{40, TRUE};
    std::vector<std::string> log;
    std::deque<INPUT_RECORD> waiting;
    std::vector<std::string> reads;
};

INPUT_RECORD key(WCHAR character, WORD scan, bool down = true, WORD repeat = 1) {
    INPUT_RECORD record{};
    record.EventType = KEY_EVENT;
    record.Event.KeyEvent.bKeyDown = down;
    record.Event.KeyEvent.wRepeatCount = repeat;
    record.Event.KeyEvent.wVirtualScanCode = scan;
    record.Event.KeyEvent.uChar.UnicodeChar = character;
    return record;
}

INPUT_RECORD resize() {
    INPUT_RECORD record{};
    record.EventType = WINDOW_BUFFER_SIZE_EVENT;
    return record;
}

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
