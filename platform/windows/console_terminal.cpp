/*
 * Draws the display memory into the console's screen buffer and turns its input records into keys.
 * A frame goes through present, which finds where the window stands, and draw, which writes the
 * spans that differ from shown_ and then sets the cursor. shown_, shownCursor_ and
 * shownCursorVisible_ hold what the console was last given; clearing them makes draw send it
 * again. The constructor saves the input mode and cursor size that restore puts back.
 */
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

constexpr DWORD recordsPerRead = 64;

TerminalSize sizeOf(const SMALL_RECT& window) {
    // The window's edges are inclusive: Top 0 and Bottom 24 make 25 rows.
    return {window.Bottom - window.Top + 1, window.Right - window.Left + 1};
}

// A console window can be as large as its coordinates go; the screen is made for one no
// larger than the largest terminal, and the cells beyond are left as they are.
TerminalSize windowSize(const CONSOLE_SCREEN_BUFFER_INFO& info) {
    return withinLargest(sizeOf(info.srWindow));
}

bool sameRectangle(const SMALL_RECT& a, const SMALL_RECT& b) {
    return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}

}  // namespace

bool ConsoleKeyboard::keyWaiting() {
    if (keys_.empty()) {
        readWaiting();
    }
    return !keys_.empty();
}

KeyStroke ConsoleKeyboard::takeKey() {
    // The queue must not be empty here, so keyWaiting has to have said yes first.
    const KeyStroke key = keys_.front();
    keys_.pop_front();
    return key;
}

bool ConsoleKeyboard::takeResize() {
    // Keys read along with the size events stay queued in order for takeKey.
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
                    // A held key can arrive as one record: a repeat count of 3 queues three
                    // strokes, and a count of 0 still queues one.
                    keys_.insert(keys_.end(), std::max<WORD>(record.Event.KeyEvent.wRepeatCount, 1),
                                 *key);
                }
            }
        }
        // The peeked records would still be waiting after a failed read, and the loop would never
        // end.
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
        window_ = info.srWindow;
    }
    calls_.getCursorInfo(output_, cursorInfo_);
    if (DWORD mode = 0; calls_.getMode(input_, mode)) {
        inputMode_ = mode;
        calls_.setMode(input_, programInputMode);
    }
}

void ConsoleTerminal::followTheWindow() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!calls_.screenBufferInfo(output_, info) || sameRectangle(info.srWindow, window_)) {
        return;
    }
    window_ = info.srWindow;
    // With no shown screen, changedSpans gives every cell, which a moved window needs because its
    // cells now lie elsewhere in the buffer.
    shown_.reset();
    shownCursor_.reset();
}

COORD ConsoleTerminal::cellAt(CursorPosition cursor) const {
    const TerminalSize window = sizeOf(window_);
    // A full line's cursor (columns + 1) shows in the last column.
    const int column = std::min({cursor.column, size_.columns, window.columns});
    // In a window 60 columns wide with Left 10 and Top 5, a cursor at row 3, column 81 goes to
    // buffer column 10 + 60 - 1 = 69 and row 5 + 3 - 1 = 7.
    const int row = std::min(cursor.row, window.rows);
    return {static_cast<SHORT>(window_.Left + column - 1),
            static_cast<SHORT>(window_.Top + row - 1)};
}

void ConsoleTerminal::present(const DisplayMemory& screen, CursorPosition cursor,
                              bool cursorVisible) {
    // A new frame replaces the screen saved under showOver's text, so the next showOver saves
    // afresh.
    presented_.reset();
    followTheWindow();
    draw(screen, cursor, cursorVisible);
}

void ConsoleTerminal::showOver(CursorPosition at, std::string_view text) {
    // The screen is saved on the first text only; later texts start again from it, so a shorter
    // one leaves nothing of a longer one behind.
    if (!presented_) {
        presented_ = shown_;
    }
    if (!presented_ || at.row > presented_->rows()) {
        return;
    }
    DisplayMemory screen = *presented_;
    // The copy is already made, so the saved screen can go; the loop below is skipped and the copy
    // is drawn without text.
    if (text.empty()) {
        presented_.reset();
    }
    for (int column = at.column; !text.empty() && column <= screen.columns(); ++column) {
        // Outside text (a port's name) shows in ASCII alone.
        const auto character = static_cast<std::uint8_t>(text.front());
        // Text is taken byte by byte, so a character of two UTF-8 bytes shows as two question
        // marks.
        screen.at(at.row, column).character = character < 0x80 ? character : '?';
        text.remove_prefix(1);
    }
    followTheWindow();
    draw(screen, shownCursor_.value_or(CursorPosition{1, 1}), shownCursorVisible_.value_or(false));
}

void ConsoleTerminal::draw(const DisplayMemory& screen, CursorPosition cursor, bool cursorVisible) {
    const TerminalSize window = sizeOf(window_);
    for (const ConsoleRowSpan& span : changedSpans(shown_, screen)) {
        // In a window 60 columns wide, 20 cells from column 50 are cut to 10; a span starting at
        // column 60 or beyond is skipped.
        const int fitting =
            std::min<int>(static_cast<int>(span.cells.size()), window.columns - span.firstColumn);
        if (span.row >= window.rows || fitting <= 0) {
            continue;
        }
        const auto length = static_cast<SHORT>(fitting);
        const SHORT left = static_cast<SHORT>(window_.Left + span.firstColumn);
        const SHORT top = static_cast<SHORT>(window_.Top + span.row);
        calls_.writeCells(output_, span.cells.data(), COORD{length, 1},
                          SMALL_RECT{left, top, static_cast<SHORT>(left + length - 1), top});
    }
    // Clipped cells are recorded as shown too. They appear once the window grows, because
    // followTheWindow then clears shown_.
    shown_ = screen;
    // An empty shownCursorVisible_ differs from both true and false, so the first draw sets the
    // cursor either way.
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
    followTheWindow();
    std::optional<DisplayMemory> screen;
    screen.swap(shown_);
    const std::optional<CursorPosition> cursor = std::exchange(shownCursor_, std::nullopt);
    // restore, which suspend also uses, shows the cursor without recording it here, so the
    // remembered visibility can no longer be relied on.
    const std::optional<bool> cursorVisible = std::exchange(shownCursorVisible_, std::nullopt);
    if (screen) {
        draw(*screen, cursor.value_or(CursorPosition{1, 1}), cursorVisible.value_or(false));
    }
}

void ConsoleTerminal::restore(CursorPosition cursor) {
    if (inputMode_) {
        calls_.setMode(input_, *inputMode_);
    }
    // The window may have moved since the last frame, and cellAt counts from window_.
    followTheWindow();
    CONSOLE_CURSOR_INFO info = cursorInfo_;
    info.bVisible = TRUE;
    calls_.setCursorInfo(output_, info);
    calls_.setCursorPosition(output_, cellAt(cursor));
}

OpenedTerminal openWindowsTerminal(HANDLE standardInput, HANDLE standardOutput,
                                   bool inputRedirected, bool outputRedirected,
                                   TerminalSize smallest) {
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
    // This comes before the ConsoleTerminal is built, since its constructor changes the input
    // mode; a refused window leaves that mode as found.
    refuseIfSmaller("the console window", size, smallest);
    auto terminal = std::make_unique<ConsoleTerminal>(systemConsoleCalls(), input, output);
    // Taken before the move empties the unique_ptr. It does not own the terminal and is valid only
    // as long as the terminal lives.
    ConsoleTerminal* console = terminal.get();
    return {std::move(terminal), console};
}

}  // namespace korvalin
