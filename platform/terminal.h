// The host terminal that shows the console's display memory and delivers its keys.
#pragma once

#include <string>

#include "platform/display_memory.h"
#include "platform/keyboard.h"

namespace korvalin {

struct TerminalSize {
    int rows;
    int columns;
};

// No terminal is larger, and curses keeps sizes in a short: a window reported larger is taken
// as this large, each of rows and columns on its own, and its cells beyond are left as they are.
constexpr TerminalSize largestTerminal{1000, 1000};
TerminalSize withinLargest(TerminalSize size);

// Rows and columns count from 1.
struct CursorPosition {
    int row;
    int column;
};

class Terminal {
  public:
    virtual ~Terminal() = default;
    // The size found at start; it stays fixed for the run. A window resized later shows the
    // cells that fit it, clipped.
    virtual TerminalSize size() const = 0;
    // Shows the screen, sending only the cells that changed since the last call. A cursor
    // column of columns + 1 (a full line) shows in the last column.
    virtual void present(const DisplayMemory& screen, CursorPosition cursor,
                         bool cursorVisible) = 0;
    // Sends every cell again, e.g. after the window was resized or its contents damaged,
    // putting the terminal back in the program's modes first.
    virtual void redrawAll() = 0;
    // Gives the terminal its modes back while the program is stopped, with the cursor shown
    // at the given cell; redrawAll takes it again.
    virtual void suspend(CursorPosition cursor) = 0;
    // The terminal's keys. keyWaiting() also says whether keys have already been taken from
    // the host's input: check it before sleeping on that input.
    virtual Keyboard& keyboard() = 0;
    // Puts the terminal's modes back as they were found and shows the cursor at the given
    // cell. What was drawn stays on the screen. Called once, at the end.
    virtual void restore(CursorPosition cursor) = 0;
};

// Why no screen can be drawn: one line for standard error, given before any port is opened.
struct TerminalRefused {
    std::string message;
};

// Throws TerminalRefused when `size` is smaller than `smallest`; `what` names the screen
// ("the terminal", "the console window").
void refuseIfSmaller(const std::string& what, TerminalSize size, TerminalSize smallest);

}  // namespace korvalin
