// The Windows console as the terminal: its screen buffer shows the display memory, its input
// buffer gives the keys.
#pragma once

#include <windows.h>

#include <deque>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/terminal.h"

namespace korvalin {

class ConsoleCalls;

// The console input's mode while korvalin runs: keys and window sizes only, no line editing,
// no echo, and Ctrl+C a key like any other (ENABLE_PROCESSED_INPUT off). The extended flags turn
// Quick Edit off, so a click does not hold the program's output.
inline constexpr DWORD programInputMode = ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS;

// The console's key events as PC keys, read without waiting.
class ConsoleKeyboard final : public Keyboard {
  public:
    ConsoleKeyboard(ConsoleCalls& calls, HANDLE input) : calls_(calls), input_(input) {}
    bool keyWaiting() override;
    KeyStroke takeKey() override;
    // Whether the window changed size since the last call.
    bool takeResize();
    // Signalled while records wait.
    HANDLE inputHandle() const { return input_; }

  private:
    // Takes every record waiting: peeked first, so the read never blocks.
    void readWaiting();

    ConsoleCalls& calls_;
    HANDLE input_;
    std::deque<KeyStroke> keys_;
    bool resized_ = false;
};

// The display has the console window's size at start and lies in the window as it stands at
// each frame: its first cell the window's top left cell of the screen buffer, which moves when
// the classic console's window is resized or scrolled over a larger buffer. A window made
// smaller shows the cells that fit, and one made larger again shows them all.
class ConsoleTerminal final : public Terminal {
  public:
    ConsoleTerminal(ConsoleCalls& calls, HANDLE input, HANDLE output);
    ConsoleTerminal(const ConsoleTerminal&) = delete;
    ConsoleTerminal& operator=(const ConsoleTerminal&) = delete;

    TerminalSize size() const override { return size_; }
    void present(const DisplayMemory& screen, CursorPosition cursor, bool cursorVisible) override;
    void redrawAll() override;
    void suspend(CursorPosition cursor) override { restore(cursor); }
    Keyboard& keyboard() override { return keyboard_; }
    ConsoleKeyboard& consoleKeyboard() { return keyboard_; }
    // Shows `text` over the screen last presented, on its row from its column, in the colours
    // of the cells it covers, until the next present; an empty text shows that screen again.
    // The display memory knows nothing of it.
    void showOver(CursorPosition at, std::string_view text);
    void restore(CursorPosition cursor) override;

  private:
    // Reads where the window stands now; every cell is drawn again when it moved.
    void followTheWindow();
    void draw(const DisplayMemory& screen, CursorPosition cursor, bool cursorVisible);
    // The cursor's cell in the buffer, kept inside the window: a cursor placed outside it
    // would scroll the window.
    COORD cellAt(CursorPosition cursor) const;

    ConsoleCalls& calls_;
    HANDLE input_;
    HANDLE output_;
    ConsoleKeyboard keyboard_;
    TerminalSize size_{25, 80};
    SMALL_RECT window_{0, 0, 79, 24};
    std::optional<DWORD> inputMode_;  // as found, to be put back
    CONSOLE_CURSOR_INFO cursorInfo_{25, TRUE};
    std::optional<DisplayMemory> shown_;
    std::optional<DisplayMemory> presented_;  // the screen under what showOver shows
    std::optional<CursorPosition> shownCursor_;
    std::optional<bool> shownCursorVisible_;
};

struct OpenedTerminal {
    std::unique_ptr<Terminal> terminal;
    ConsoleTerminal* console;  // null without a console
};

// The console of the standard handles, or this process's console (CONIN$, CONOUT$) when one
// of them is redirected, or a terminal that shows nothing and has no keys when there is no
// console. Throws TerminalRefused for a window smaller than `smallest`.
OpenedTerminal openWindowsTerminal(HANDLE standardInput, HANDLE standardOutput,
                                   bool inputRedirected, bool outputRedirected,
                                   TerminalSize smallest);

}  // namespace korvalin
