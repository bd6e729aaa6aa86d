// The console: the screen writer over a display memory, and the key poll.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/display_memory.h"
#include "platform/keyboard.h"
#include "platform/terminal.h"
#include "platform/text_sink.h"

namespace korvalin {

// Thrown by pollKey when redirected standard input has reached its end: the program then
// ends as at its normal end.
struct InputEnded {};

class TextConsole {
  public:
    // `start` is where the display's cursor stood at start; on the last row, the cursor
    // starts one row higher. With `redirectedOutput`, printed items and line ends go there
    // instead of the screen; with `redirectedInput`, pollKey reads from it instead of the
    // keyboard. Both may be null.
    TextConsole(TerminalSize size, CursorPosition start, Keyboard& keyboard,
                TextSink* redirectedOutput = nullptr, ByteInput* redirectedInput = nullptr);

    // Each given argument must be 0..255, then foreground 0..31, background and border
    // 0..15; at least one must be given. Otherwise error 5, with nothing changed.
    void setColours(std::optional<int> foreground, std::optional<int> background = std::nullopt,
                    std::optional<int> border = std::nullopt);
    void clearScreen();
    // Each given argument must be 0..255, then cursorVisible 0 or 1, row in the text window
    // or the last row, column 1..columns. Otherwise error 5, with nothing changed.
    void placeCursor(std::optional<int> row, std::optional<int> column,
                     std::optional<int> cursorVisible);
    void printText(std::string_view text);
    void printNumber(std::int16_t value);
    void endLine();

    // Console output that bypasses the screen writer (the failure report, the key prompt):
    // teletype-style at the cursor, or unchanged to redirected output.
    void writeDirect(std::string_view bytes);

    // "" when no key waits, a character, or "\0" and a scan code. Never waits.
    std::string pollKey();

    // The first column of the row below the last one holding text (the last row at most).
    CursorPosition belowTheText() const;

    const DisplayMemory& screen() const { return screen_; }
    int rows() const { return screen_.rows(); }
    int columns() const { return screen_.columns(); }
    int foreground() const { return foreground_; }
    int background() const { return background_; }
    int border() const { return border_; }
    std::uint8_t currentAttribute() const { return currentAttribute_; }
    int cursorRow() const { return cursorRow_; }
    // columns + 1 when the line is full.
    int cursorColumn() const { return cursorColumn_; }
    CursorPosition cursor() const { return {cursorRow_, cursorColumn_}; }
    int windowTop() const { return windowTop_; }
    int windowBottom() const { return windowBottom_; }
    bool cursorVisible() const { return cursorVisible_; }

  private:
    void printItem(std::string_view item);
    void printItemRedirected(std::string_view item);
    void scrollWindow(int top, int bottom);
    void teletypeLineFeed();

    DisplayMemory screen_;
    Keyboard& keyboard_;
    TextSink* redirectedOutput_;
    ByteInput* redirectedInput_;
    int foreground_ = 7;
    int background_ = 0;
    int border_ = 0;
    std::uint8_t currentAttribute_ = 0x07;
    int cursorRow_;
    int cursorColumn_;
    int windowTop_ = 1;
    int windowBottom_;
    bool cursorVisible_ = false;
    // Characters written on the current line of redirected output.
    int outputColumn_ = 1;
};

}  // namespace korvalin
