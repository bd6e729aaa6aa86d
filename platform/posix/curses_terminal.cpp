/*
 * Keeps a copy of the last screen presented and gives curses only the cells that differ from it.
 * Changes become an owed frame, which goes out at once when the output has caught up, or else from
 * the callback given to passOutput. Sending needs the terminal held and in the foreground; suspend
 * and restore let go of it, and redrawAll takes it again and owes a whole repaint.
 */
#include "platform/posix/curses_terminal.h"

#include <algorithm>
#include <utility>

namespace korvalin {

CursesTerminal::CursesTerminal(std::unique_ptr<CursesCalls> calls)
    : calls_(std::move(calls)),
      size_(calls_->startedSize()),
      window_(size_),
      shown_(size_.rows, size_.columns) {
    calls_->passOutput([this] { sendWhatWasHeldBack(); });
    // Taken last, so that nothing that could fail is left to run once the terminal is in the
    // program's modes.
    takeTheTerminalsModes();
    calls_->armCrashRestore();
    calls_->passOn();
}

CursesTerminal::~CursesTerminal() {
    calls_->disarmCrashRestore();
    if (!restored_)
        giveTheTerminalBack({window_.rows, 1});
}

void CursesTerminal::present(const DisplayMemory& screen, CursorPosition cursor,
                             bool cursorVisible) {
    // Every cell is kept, so a window grown again shows what it could not show before.
    const int rows = std::min(screen.rows(), size_.rows);
    const int columns = std::min(screen.columns(), size_.columns);
    bool changed = false;
    for (int row = 1; row <= rows; ++row) {
        for (int column = 1; column <= columns; ++column) {
            const Cell& cell = screen.at(row, column);
            if (cell == shown_.at(row, column))
                continue;
            shown_.at(row, column) = cell;
            changed = true;
            // With a 20-row window on a 25-row screen, a change in row 22 is kept in the copy but
            // not put; redrawAll puts it once the window has grown.
            if (row <= window_.rows && column <= window_.columns)
                calls_->putCell(row, column, cell);
        }
    }
    showCursor(cursor, cursorVisible, changed);
}

void CursesTerminal::redrawAll() {
    cursorPlaced_.reset();  // a resize or the shell may have moved it
    if (!calls_->inTheForeground())
        return;
    // After a stop the shell may have set modes of its own.
    takeTheTerminalsModes();
    followTheWindow();
    for (int row = 1; row <= std::min(size_.rows, window_.rows); ++row) {
        for (int column = 1; column <= std::min(size_.columns, window_.columns); ++column) {
            calls_->putCell(row, column, shown_.at(row, column));
        }
    }
    // Stays set while the terminal is behind, so the callback still sends the whole screen later.
    redrawOwed_ = true;
    if (!calls_->behind()) {
        sendWhatWasHeldBack();
        calls_->passOn();
    }
}

void CursesTerminal::restore(CursorPosition cursor) {
    if (restored_)
        return;
    // Set first, so a second restore or the destructor does not give the terminal back again.
    restored_ = true;
    calls_->disarmCrashRestore();
    if (held_ && calls_->inTheForeground())
        sendWhatWasHeldBack();  // the newest frame, even if the terminal was behind
    giveTheTerminalBack(cursor);
}

void CursesTerminal::takeTheTerminalsModes() {
    calls_->takeModes();
    held_ = true;
}

void CursesTerminal::giveTheTerminalBack(CursorPosition cursor) {
    if (!held_)
        return;
    // Cleared even in the background, so nothing more is sent until redrawAll has taken the modes
    // again.
    held_ = false;
    if (!calls_->inTheForeground())
        return;
    calls_->giveBack(clamped(cursor));
}

void CursesTerminal::followTheWindow() {
    const std::optional<TerminalSize> reported = calls_->windowSize();
    if (!reported)
        return;
    const TerminalSize now = withinLargest(*reported);
    if (now.rows == window_.rows && now.columns == window_.columns)
        return;
    if (!calls_->resize(now))
        return;
    // Changed only once curses has resized, because the cell loops and clamped rely on it matching
    // curses' screen.
    window_ = now;
}

// In a 24 by 80 window, row 30 and column 0 become row 24 and column 1. The window must be at
// least 1 by 1, as std::clamp needs ordered bounds.
CursorPosition CursesTerminal::clamped(CursorPosition cursor) const {
    return {std::clamp(cursor.row, 1, window_.rows), std::clamp(cursor.column, 1, window_.columns)};
}

void CursesTerminal::showCursor(CursorPosition cursor, bool visible, bool cellsChanged) {
    const CursorPosition shown = clamped(cursor);
    if (!cellsChanged && visible == cursorWanted_ && cursorPlaced_ &&
        cursorPlaced_->row == shown.row && cursorPlaced_->column == shown.column)
        return;
    cursorPlaced_ = shown;
    calls_->placeCursor(shown);
    cursorWanted_ = visible;
    // Frames shown while the terminal is behind all set this one flag, so a single update carries
    // their sum.
    frameOwed_ = true;
    if (!calls_->behind()) {
        sendWhatWasHeldBack();
        calls_->passOn();
    }
}

void CursesTerminal::sendWhatWasHeldBack() {
    // Returning here leaves the owed flags set, so the frame is not lost.
    if (!held_ || (!frameOwed_ && !redrawOwed_) || !calls_->inTheForeground())
        return;
    if (cursorWanted_ != cursorShown_) {
        calls_->setCursorVisible(cursorWanted_);
        cursorShown_ = cursorWanted_;
    }
    calls_->update(redrawOwed_);
    frameOwed_ = false;
    redrawOwed_ = false;
}

}  // namespace korvalin
