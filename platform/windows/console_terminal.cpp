#include "platform/windows/console_terminal.h"

#include <algorithm>
#include <string>
#include <utility>

#include "platform/null_terminal.h"
#include "platform/windows/console_calls.h"
#include "platform/windows/console_cells.h"
#include "platform/windows/key_events.h"

namespace korvalin {
namespace {

// Keys and window sizes only: no line editing, no echo, and Ctrl+C a key like any other
// (ENABLE_PROCESSED_INPUT off). The extended flags turn Quick Edit off, so a click does not
// hold the program's output.
constexpr DWORD programInputMode = ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS;
constexpr DWORD recordsPerRead = 64;

TerminalSize windowSize(const CONSOLE_SCREEN_BUFFER_INFO& info) {
    const SMALL_RECT& window = info.srWindow;
    return {window.Bottom - window.Top + 1, window.Right - window.Left + 1};
}

}  // namespace

bool ConsoleKeyboard::keyWaiting() {
    if (keys_.empty()) {
        readWaiting();
    }
    return !keys_.empty();
}

KeyStroke ConsoleKeyboard::takeKey() {
    const KeyStroke key = keys_.front();
    keys_.pop_front();
    return key;
}

bool ConsoleKeyboard::takeResize() {
    readWaiting();
    return std::exchange(resized_, false);
}

void ConsoleKeyboard::readWaiting() {
    INPUT_RECORD records[recordsPerRead];
    for (DWORD waiting; (waiting = calls_.peekInput(input_, records, recordsPerRead)) > 0;) {
        const DWORD read = calls_.readInput(input_, records, waiting);
        for (DWORD i = 0; i < read; ++i) {
            const INPUT_RECORD& record = records[i];
            if (record.EventType == WINDOW_BUFFER_SIZE_EVENT) {
                resized_ = true;
            } else if (record.EventType == KEY_EVENT) {
                if (const auto key = pcKeyStroke(record.Event.KeyEvent)) {
                    keys_.insert(keys_.end(), std::max<WORD>(record.Event.KeyEvent.wRepeatCount, 1),
                                 *key);
                }
            }
        }
        if (read == 0) {
            break;
        }
    }
}

ConsoleTerminal::ConsoleTerminal(ConsoleCalls& calls, HANDLE input, HANDLE output)
    : calls_(calls), input_(input), output_(output), keyboard_(calls, input) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (calls_.screenBufferInfo(output_, info)) {
        size_ = windowSize(info);
        origin_ = {info.srWindow.Left, info.srWindow.Top};
    }
    calls_.getCursorInfo(output_, cursorInfo_);
    if (DWORD mode = 0; calls_.getMode(input_, mode)) {
        inputMode_ = mode;
        calls_.setMode(input_, programInputMode);
    }
}

COORD ConsoleTerminal::cellAt(CursorPosition cursor) const {
    // A full line's cursor (columns + 1) shows in the last column.
    return {static_cast<SHORT>(origin_.X + std::min(cursor.column, size_.columns) - 1),
            static_cast<SHORT>(origin_.Y + cursor.row - 1)};
}

void ConsoleTerminal::present(const DisplayMemory& screen, CursorPosition cursor,
                              bool cursorVisible) {
    for (const ConsoleRowSpan& span : changedSpans(shown_, screen)) {
        const auto length = static_cast<SHORT>(span.cells.size());
        const SHORT left = static_cast<SHORT>(origin_.X + span.firstColumn);
        const SHORT top = static_cast<SHORT>(origin_.Y + span.row);
        calls_.writeCells(output_, span.cells.data(), COORD{length, 1},
                          SMALL_RECT{left, top, static_cast<SHORT>(left + length - 1), top});
    }
    shown_ = screen;
    if (shownCursorVisible_ != cursorVisible) {
        CONSOLE_CURSOR_INFO info = cursorInfo_;
        info.bVisible = cursorVisible;
        calls_.setCursorInfo(output_, info);
        shownCursorVisible_ = cursorVisible;
    }
    if (cursorVisible && (!shownCursor_ || shownCursor_->row != cursor.row ||
                          shownCursor_->column != cursor.column)) {
        calls_.setCursorPosition(output_, cellAt(cursor));
        shownCursor_ = cursor;
    }
}

void ConsoleTerminal::redrawAll() {
    if (inputMode_) {
        calls_.setMode(input_, programInputMode);
    }
    shown_.reset();
    shownCursor_.reset();
    shownCursorVisible_.reset();
}

void ConsoleTerminal::restore(CursorPosition cursor) {
    if (inputMode_) {
        calls_.setMode(input_, *inputMode_);
    }
    CONSOLE_CURSOR_INFO info = cursorInfo_;
    info.bVisible = TRUE;
    calls_.setCursorInfo(output_, info);
    calls_.setCursorPosition(output_, cellAt(cursor));
}

OpenedConsole openConsole(HANDLE standardInput, HANDLE standardOutput, bool inputRedirected,
                          bool outputRedirected, TerminalSize smallest) {
    const auto openConsoleFile = [](const wchar_t* name) {
        return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    };
    const HANDLE output = outputRedirected ? openConsoleFile(L"CONOUT$") : standardOutput;
    const HANDLE input = inputRedirected ? openConsoleFile(L"CONIN$") : standardInput;
    if (output == INVALID_HANDLE_VALUE || input == INVALID_HANDLE_VALUE) {
        return {std::make_unique<NullTerminal>(), nullptr};
    }
    CONSOLE_SCREEN_BUFFER_INFO info{};
    const TerminalSize size =
        GetConsoleScreenBufferInfo(output, &info) ? windowSize(info) : TerminalSize{25, 80};
    refuseIfSmaller("the console window", size, smallest);
    auto terminal = std::make_unique<ConsoleTerminal>(systemConsoleCalls(), input, output);
    ConsoleKeyboard* keyboard = &terminal->consoleKeyboard();
    return {std::move(terminal), keyboard};
}

}  // namespace korvalin
