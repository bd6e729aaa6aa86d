// The host terminal that shows the console's display memory and delivers its keys.
#pragma once

#include <memory>
#include <string>

#include "platform/display_memory.h"
#include "platform/keyboard.h"

namespace korvalin {

struct TerminalSize {
    int rows;
    int columns;
};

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
    // Where the console's cursor starts: the terminal is blank at start, so row 1, column 1.
    virtual CursorPosition startCursor() const = 0;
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
    // The terminal's keys. keyWaiting() also says whether keys have already been read from
    // the input descriptor: check it before sleeping on that descriptor.
    virtual Keyboard& keyboard() = 0;
    // Becomes readable when a key arrives; -1 when there is no terminal.
    virtual int inputDescriptor() const = 0;
    // Puts the terminal's modes back as they were found and shows the cursor at the given
    // cell. What was drawn stays on the screen. Called once, at the end.
    virtual void restore(CursorPosition cursor) = 0;
};

// Why no screen can be drawn: one line for standard error, given before any port is opened.
struct TerminalRefused {
    std::string message;
};

struct OpenedTerminal {
    std::unique_ptr<Terminal> terminal;
    // A line for standard error after the end when the screen was drawn for a terminal type
    // other than the one the environment names; empty otherwise.
    std::string noteAfterEnd;
};

// The terminal on standard output when that is a terminal, else the controlling terminal
// (/dev/tty), else a terminal of 25 by 80 that shows nothing and has no keys. Throws
// TerminalRefused for a terminal smaller than `smallest`, one that cannot place the cursor
// or clear the screen, or one that cannot be started. Signal dispositions are left as they
// were found.
OpenedTerminal openHostTerminal(bool outputRedirected, TerminalSize smallest);

}  // namespace korvalin
