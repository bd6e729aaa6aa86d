/*
 * Keeps a character screen in memory, with a cursor, a colour attribute and a scrolling window,
 * and polls for keys. Whether an output redirection was given decides the route of printed text:
 * printItem stores it in screen cells, printItemRedirected sends it to the sink and counts columns
 * in outputColumn_. Both let the column rest one past the line's end and wrap only when more text
 * comes. The window leaves out the last row, so printing scrolls the rows above it, while
 * writeDirect scrolls the whole screen.
 */
#include "console/text_console.h"

#include <algorithm>

#include "base/errors.h"
#include "console/number_format.h"

namespace korvalin {

namespace {

constexpr std::string_view lineEnd = "\r\n";

void requireByte(std::optional<int> argument) {
    if (argument && (*argument < 0 || *argument > 255)) {
        raiseError(error::illegalFunctionCall);
    }
}

void requireRange(std::optional<int> argument, int low, int high) {
    if (argument && (*argument < low || *argument > high)) {
        raiseError(error::illegalFunctionCall);
    }
}

// Keys without a character code that the poll hands on; every other one is dropped.
bool isReportedScan(std::uint8_t scan) {
    const auto within = [scan](int low, int high) { return scan >= low && scan <= high; };
    return scan == 3                    // Ctrl+2
           || scan == 15                // Shift+Tab
           || within(16, 25)            // Alt+Q..P
           || within(30, 38)            // Alt+A..L
           || within(44, 50)            // Alt+Z..M
           || within(59, 68)            // F1..F10
           || within(71, 73)            // Home, Up, PgUp
           || scan == 75 || scan == 77  // Left, Right
           || within(79, 83)            // End, Down, PgDn, Ins, Del
           || within(84, 113)           // F1..F10 with Shift, Ctrl, Alt
           || within(115, 119)          // Ctrl with Left, Right, End, PgDn, Home
           || within(120, 131)          // Alt with the digit row
           || scan == 132               // Ctrl+PgUp
           || within(133, 140);         // F11, F12 alone and with Shift, Ctrl, Alt
}

}  // namespace

// A start outside the screen is pulled to its nearest edge. The size needs at least two rows: with
// one, windowBottom_ would be 0 and the cursor would land on row 0.
TextConsole::TextConsole(TerminalSize size, CursorPosition start, Keyboard& keyboard,
                         TextSink* redirectedOutput, ByteInput* redirectedInput)
    : screen_(size.rows, size.columns),
      keyboard_(keyboard),
      redirectedOutput_(redirectedOutput),
      redirectedInput_(redirectedInput),
      cursorRow_(std::clamp(start.row, 1, size.rows)),
      cursorColumn_(std::clamp(start.column, 1, size.columns)),
      windowBottom_(size.rows - 1) {
    // The last row is outside the text window. The display memory starts blank, so the
    // window has nothing to scroll that would make room for the cursor.
    if (cursorRow_ == size.rows)
        cursorRow_ = size.rows - 1;
}

// Rows are copied from the top down, so each is read before it is overwritten. The freed bottom
// row takes the current attribute.
void TextConsole::scrollWindow(int top, int bottom) {
    for (int row = top; row < bottom; ++row) {
        for (int column = 1; column <= columns(); ++column) {
            screen_.at(row, column) = screen_.at(row + 1, column);
        }
    }
    for (int column = 1; column <= columns(); ++column) {
        screen_.at(bottom, column) = Cell{' ', currentAttribute_};
    }
}

void TextConsole::setColours(std::optional<int> foreground, std::optional<int> background,
                             std::optional<int> border) {
    // The checks stand before the first assignment; one placed later could leave a failed call
    // half applied.
    requireByte(foreground);
    requireByte(background);
    requireByte(border);
    if (!foreground && !background && !border) {
        raiseError(error::illegalFunctionCall);
    }
    requireRange(foreground, 0, 31);
    requireRange(background, 0, 15);
    requireRange(border, 0, 15);
    foreground_ = foreground.value_or(foreground_);
    background_ = background.value_or(background_);
    border_ = border.value_or(border_);
    // Bits 0-3 hold the foreground, bits 4-6 the background modulo 8, and bit 7 is set for
    // foregrounds from 16 up. Foreground 30 on background 9 gives 16 + 14 + 128 = 158.
    currentAttribute_ = static_cast<std::uint8_t>((background_ % 8) * 16 + foreground_ % 16 +
                                                  (foreground_ >= 16 ? 0x80 : 0));
}

void TextConsole::clearScreen() {
    const Cell blank{' ', currentAttribute_};
    for (int row = windowTop_; row <= windowBottom_; ++row) {
        for (int column = 1; column <= columns(); ++column)
            screen_.at(row, column) = blank;
    }
    for (int column = 1; column <= columns(); ++column)
        screen_.at(rows(), column) = blank;
    cursorRow_ = windowTop_;
    cursorColumn_ = 1;
}

void TextConsole::placeCursor(std::optional<int> row, std::optional<int> column,
                              std::optional<int> cursorVisible) {
    requireByte(row);
    requireByte(column);
    requireByte(cursorVisible);
    requireRange(cursorVisible, 0, 1);
    // With 25 rows the window ends at 24: row 25 is let through, 0 and 26 are refused.
    if (row && *row != rows())
        requireRange(row, windowTop_, windowBottom_);
    requireRange(column, 1, columns());
    cursorRow_ = row.value_or(cursorRow_);
    // An omitted column keeps the present one, even columns() + 1 after a full line, which could
    // not be given outright.
    cursorColumn_ = column.value_or(cursorColumn_);
    if (cursorVisible)
        cursorVisible_ = *cursorVisible == 1;
}

void TextConsole::printText(std::string_view text) {
    if (redirectedOutput_) {
        printItemRedirected(text);
    } else {
        printItem(text);
    }
}

void TextConsole::printNumber(std::int16_t value) {
    printText(numberText(value));
}

void TextConsole::printItem(std::string_view item) {
    const auto length = static_cast<int>(item.size());
    // An item too long for the rest of the line moves whole to the next. With 80 columns and the
    // cursor at 78, three characters fit and four move. From column 1 a move would gain nothing,
    // so the loop splits the item.
    if (length > columns() - (cursorColumn_ - 1) && cursorColumn_ > 1)
        endLine();
    for (const char character : item) {
        // Wrapping before the write, not after it, keeps an exactly full line from scrolling the
        // window early.
        if (cursorColumn_ == columns() + 1)
            endLine();
        screen_.at(cursorRow_, cursorColumn_) =
            Cell{static_cast<std::uint8_t>(character), currentAttribute_};
        ++cursorColumn_;
    }
}

void TextConsole::printItemRedirected(std::string_view item) {
    const auto length = static_cast<int>(item.size());
    std::string out;
    if (length > columns() - (outputColumn_ - 1) && outputColumn_ > 1) {
        out += lineEnd;
        outputColumn_ = 1;
    }
    for (const char character : item) {
        if (outputColumn_ == columns() + 1) {
            // Gathered in out, because endLine would write to the sink at once, ahead of the
            // characters still waiting here.
            out += lineEnd;
            outputColumn_ = 1;
        }
        out += character;
        ++outputColumn_;
    }
    if (!out.empty())
        redirectedOutput_->write(out);
}

void TextConsole::endLine() {
    if (redirectedOutput_) {
        redirectedOutput_->write(lineEnd);
        outputColumn_ = 1;
        return;
    }
    cursorColumn_ = 1;
    if (cursorRow_ < windowBottom_) {
        ++cursorRow_;
    } else {
        // Also reached from the last row, below the window: the cursor then returns to the
        // window's bottom row.
        scrollWindow(windowTop_, windowBottom_);
        cursorRow_ = windowBottom_;
    }
}

// The column stays, so a line feed without a carriage return moves straight down.
void TextConsole::teletypeLineFeed() {
    if (cursorRow_ < rows()) {
        ++cursorRow_;
    } else {
        scrollWindow(1, rows());
    }
}

void TextConsole::writeDirect(std::string_view bytes) {
    if (redirectedOutput_) {
        redirectedOutput_->write(bytes);
        return;
    }
    for (const char character : bytes) {
        if (character == '\r') {
            cursorColumn_ = 1;
        } else if (character == '\n') {
            teletypeLineFeed();
        } else {
            if (cursorColumn_ > columns()) {
                cursorColumn_ = 1;
                teletypeLineFeed();
            }
            // Only the character is replaced; the cell keeps the attribute it had.
            screen_.at(cursorRow_, cursorColumn_).character = static_cast<std::uint8_t>(character);
            ++cursorColumn_;
        }
    }
}

CursorPosition TextConsole::belowTheText() const {
    // Searching from the bottom up makes the first hit the lowest text. Coloured blanks count as
    // empty, and an empty screen gives row 1.
    for (int row = rows(); row >= 1; --row) {
        for (int column = 1; column <= columns(); ++column) {
            if (screen_.at(row, column).character != ' ')
                return {std::min(row + 1, rows()), 1};
        }
    }
    return {1, 1};
}

std::string TextConsole::pollKey() {
    if (redirectedInput_) {
        const ByteInput::Result result = redirectedInput_->readByte();
        switch (result.status) {
            case ByteInput::Status::byte:
                return std::string(1, static_cast<char>(result.byte));
            case ByteInput::Status::noneYet:
                return {};
            case ByteInput::Status::end:
                throw InputEnded{};
        }
    }
    while (keyboard_.keyWaiting()) {
        KeyStroke key = keyboard_.takeKey();
        // With the character cleared, the scan code decides: 0xE0 with scan 72 is returned as "\0"
        // and 72.
        if (key.character == 0xE0 || key.character == 0xF0)
            key.character = 0;
        if (key.character == 0 && key.scan == 0)
            continue;  // what Ctrl+Break leaves
        if (key.character == 0xFD)
            return {};
        if (key.character != 0)
            return std::string(1, static_cast<char>(key.character));
        if (isReportedScan(key.scan))
            return std::string{'\0', static_cast<char>(key.scan)};
        // A dropped key ends this poll too; keys behind it wait for the next call.
        return {};
    }
    return {};
}

}  // namespace korvalin
