// The terminal of a POSIX host as the program holds it, over what curses and the terminal
// device do for it.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/terminal.h"

namespace korvalin {

// What the terminal asks of curses, of the terminal device and of the output between them,
// gathered so a test can stand in for them. Rows and columns count from 1.
class CursesCalls {
  public:
    virtual ~CursesCalls() = default;
    // The size curses started the screen at.
    virtual TerminalSize startedSize() = 0;
    virtual Keyboard& keyboard() = 0;

    // The cell into curses' picture of the screen, which the terminal sees at the next update.
    virtual void putCell(int row, int column, const Cell& cell) = 0;
    virtual void placeCursor(CursorPosition cursor) = 0;
    virtual void setCursorVisible(bool visible) = 0;
    // Sends the picture's changes; every cell when `whole`, as after a redraw.
    virtual void update(bool whole) = 0;
    // The window's size as the terminal reports it now; none when it reports none.
    virtual std::optional<TerminalSize> windowSize() = 0;
    // Gives curses' screen that size; false, leaving it as it was, when it cannot be had.
    virtual bool resize(TerminalSize size) = 0;

    // Whether the terminal is the program's to use now (job control).
    virtual bool inTheForeground() = 0;
    // The program's modes for the terminal: raw input, no echo.
    virtual void takeModes() = 0;
    // Ends curses, shows the cursor at `cursor`, sends what is left within a bound, and puts
    // back the modes found at the start.
    virtual void giveBack(CursorPosition cursor) = 0;
    // Until disarmed, a crash puts the terminal back as it was found.
    virtual void armCrashRestore() = 0;
    virtual void disarmCrashRestore() = 0;

    // The output is passed on while the program waits; `caughtUp` is called each time the
    // terminal has taken everything sent so far.
    virtual void passOutput(std::function<void()> caughtUp) = 0;
    // Whether the terminal has not yet taken everything sent.
    virtual bool behind() = 0;
    // Sends what the terminal takes now, without waiting.
    virtual void passOn() = 0;
};

// The terminal is the program's only while it holds it: from the start, and again after a stop
// once it is back in the foreground, until it is given back. A frame for a terminal that has
// not taken the last one is held back, and only the newest goes once it has: the program never
// waits for the terminal, and a terminal that was behind gets one frame to catch up, not the
// backlog. The screen keeps the size it had at start; a window made smaller shows the cells
// that fit, so nothing wraps, and one made larger again shows them all.
class CursesTerminal final : public Terminal {
  public:
    explicit CursesTerminal(std::unique_ptr<CursesCalls> calls);
    ~CursesTerminal() override;
    CursesTerminal(const CursesTerminal&) = delete;
    CursesTerminal& operator=(const CursesTerminal&) = delete;

    TerminalSize size() const override { return size_; }
    void present(const DisplayMemory& screen, CursorPosition cursor, bool cursorVisible) override;
    void redrawAll() override;
    void suspend(CursorPosition cursor) override { giveTheTerminalBack(cursor); }
    Keyboard& keyboard() override { return calls_->keyboard(); }
    void restore(CursorPosition cursor) override;

  private:
    void takeTheTerminalsModes();
    // A terminal another process group has in its foreground is not the program's to change.
    void giveTheTerminalBack(CursorPosition cursor);
    void followTheWindow();
    CursorPosition clamped(CursorPosition cursor) const;
    // A frame the terminal has already been given is not sent again: on a large window an
    // update costs curses milliseconds even when nothing changed, and the pauses show often.
    void showCursor(CursorPosition cursor, bool visible, bool cellsChanged);
    // The newest frame, whole after a redraw, if one is owed and the terminal is the
    // program's; the output passes it on.
    void sendWhatWasHeldBack();

    std::unique_ptr<CursesCalls> calls_;
    TerminalSize size_;
    TerminalSize window_;  // the window's size now
    DisplayMemory shown_;
    bool cursorShown_ = false;
    bool cursorWanted_ = false;
    std::optional<CursorPosition> cursorPlaced_;  // where the last frame put it
    bool held_ = false;
    bool frameOwed_ = false;
    bool redrawOwed_ = false;
    bool restored_ = false;
};

}  // namespace korvalin
