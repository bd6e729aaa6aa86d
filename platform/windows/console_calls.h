// The Windows console calls behind the screen and the keys, gathered so a test can stand in
// for them.
#pragma once

#include <windows.h>

namespace korvalin {

// Each call returns what the Windows call returns: success, or a count.
class ConsoleCalls {
  public:
    virtual ~ConsoleCalls() = default;
    virtual bool screenBufferInfo(HANDLE output, CONSOLE_SCREEN_BUFFER_INFO& info) = 0;
    virtual bool getMode(HANDLE handle, DWORD& mode) = 0;
    virtual bool setMode(HANDLE handle, DWORD mode) = 0;
    virtual bool getCursorInfo(HANDLE output, CONSOLE_CURSOR_INFO& info) = 0;
    virtual bool setCursorInfo(HANDLE output, const CONSOLE_CURSOR_INFO& info) = 0;
    virtual bool setCursorPosition(HANDLE output, COORD position) = 0;
    // WriteConsoleOutputW of one row of cells into `region`.
    virtual bool writeCells(HANDLE output, const CHAR_INFO* cells, COORD size,
                            SMALL_RECT region) = 0;
    // PeekConsoleInputW: the records waiting, up to `capacity`, without taking them; 0 when
    // none wait.
    virtual DWORD peekInput(HANDLE input, INPUT_RECORD* records, DWORD capacity) = 0;
    // ReadConsoleInputW of records that are known to wait, so it does not block.
    virtual DWORD readInput(HANDLE input, INPUT_RECORD* records, DWORD count) = 0;
    // GetConsoleProcessList: how many processes share this process's console; 0 without one.
    virtual DWORD consoleProcessCount() = 0;
    // This process's console screen (CONOUT$), whatever standard output is; null without one.
    virtual HANDLE openScreen() = 0;
    virtual void closeScreen(HANDLE screen) = 0;
};

ConsoleCalls& systemConsoleCalls();

}  // namespace korvalin
