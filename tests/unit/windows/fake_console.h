// A console in memory, for the tests of what is drawn in it and read from it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "platform/windows/console_calls.h"

namespace korvalin::fakes {

// Far from the handles the test process itself holds.
const auto inputHandle = reinterpret_cast<HANDLE>(0x7f000010);
const auto outputHandle = reinterpret_cast<HANDLE>(0x7f000020);
// Differs from the modes the terminal sets for its run, so a test can tell modes given back from
// modes left changed. Quick edit takes effect only together with the extended flags.
constexpr DWORD userInputMode = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                ENABLE_QUICK_EDIT_MODE | ENABLE_EXTENDED_FLAGS | ENABLE_MOUSE_INPUT;

// A console whose window shows, at first, rows 101-130 and columns 1-100 of a larger screen
// buffer with a scroll-back, as the classic console has.
struct FakeConsole final : ConsoleCalls {
    bool screenBufferInfo(HANDLE output, CONSOLE_SCREEN_BUFFER_INFO& info) override {
        EXPECT_EQ(output, outputHandle);
        info = {};
        info.dwSize = {120, 9001};
        // Read afresh on each call, so a test can move or shrink the window between two frames.
        info.srWindow = window;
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
        // Only the visibility is logged; a change of shape has to be checked in cursorInfo.
        log.push_back(info.bVisible ? "cursor shown" : "cursor hidden");
        return true;
    }
    bool setCursorPosition(HANDLE, COORD position) override {
        log.push_back("cursor at " + std::to_string(position.Y) + "," + std::to_string(position.X));
        return true;
    }
    bool writeCells(HANDLE output, const CHAR_INFO* cells, COORD size, SMALL_RECT region) override {
        EXPECT_EQ(output, outputHandle);
        // The fake takes one row per call. The region includes both its edges, hence the 1 added
        // to its width below.
        EXPECT_EQ(size.Y, 1);
        EXPECT_EQ(region.Right - region.Left + 1, size.X);
        std::string text;
        for (SHORT i = 0; i < size.X; ++i) {
            text += static_cast<char>(cells[i].Char.UnicodeChar);
        }
        // Positions are those of the screen buffer, counted from 0: the first cell of the starting
        // window is 100,0.
        log.push_back("write " + std::to_string(region.Top) + "," + std::to_string(region.Left) +
                      " '" + text + "'");
        return true;
    }
    // Copies events without removing them. Peeks and reads have their own log, so they do not mix
    // with what is drawn.
    DWORD peekInput(HANDLE, INPUT_RECORD* records, DWORD capacity) override {
        const DWORD count = std::min<DWORD>(capacity, static_cast<DWORD>(waiting.size()));
        std::copy_n(waiting.begin(), count, records);
        reads.push_back("peek " + std::to_string(count));
        return count;
    }
    DWORD readInput(HANDLE, INPUT_RECORD* records, DWORD count) override {
        // A real console read waits when no input is there, so a caller may ask only for as many
        // events as a peek has shown.
        EXPECT_LE(count, waiting.size()) << "a read that would block";
        std::copy_n(waiting.begin(), count, records);
        waiting.erase(waiting.begin(), waiting.begin() + count);
        reads.push_back("read " + std::to_string(count));
        return count;
    }

    DWORD consoleProcessCount() override { return processes; }
    HANDLE openScreen() override {
        log.push_back("open the screen");
        return screen;
    }
    void closeScreen(HANDLE handle) override {
        EXPECT_EQ(handle, screen);
        log.push_back("close the screen");
    }

    // In the order left, top, right, bottom, with the edges included: columns 0 to 99 and rows 100
    // to 129 make 100 by 30.
    SMALL_RECT window{0, 100, 99, 129};
    DWORD processes = 2;           // korvalin and the shell it was started from
    HANDLE screen = outputHandle;  // CONOUT$
    DWORD inputMode = userInputMode;
    CONSOLE_CURSOR_INFO cursorInfo{40, TRUE};
    std::vector<std::string> log;
    std::deque<INPUT_RECORD> waiting;
    std::vector<std::string> reads;
};

// By default a key pressed once. A repeat of 2 is one record that stands for two strokes, and down
// = false gives the release.
inline INPUT_RECORD key(WCHAR character, WORD scan, bool down = true, WORD repeat = 1) {
    INPUT_RECORD record{};
    record.EventType = KEY_EVENT;
    record.Event.KeyEvent.bKeyDown = down;
    record.Event.KeyEvent.wRepeatCount = repeat;
    record.Event.KeyEvent.wVirtualScanCode = scan;
    record.Event.KeyEvent.uChar.UnicodeChar = character;
    return record;
}

// The size in the record stays zero; the window's real place comes from screenBufferInfo.
inline INPUT_RECORD resize() {
    INPUT_RECORD record{};
    record.EventType = WINDOW_BUFFER_SIZE_EVENT;
    return record;
}

}  // namespace korvalin::fakes
