/*
 * Passes the console operations on to the Windows console API and evens out how they fail: a
 * failed peek or read counts as 0 records, and a screen that cannot be opened is null. It keeps no
 * state, so a single shared instance is enough.
 */
#include "platform/windows/console_calls.h"

namespace korvalin {
namespace {

class SystemConsoleCalls final : public ConsoleCalls {
  public:
    bool screenBufferInfo(HANDLE output, CONSOLE_SCREEN_BUFFER_INFO& info) override {
        return GetConsoleScreenBufferInfo(output, &info);
    }
    bool getMode(HANDLE handle, DWORD& mode) override { return GetConsoleMode(handle, &mode); }
    bool setMode(HANDLE handle, DWORD mode) override { return SetConsoleMode(handle, mode); }
    bool getCursorInfo(HANDLE output, CONSOLE_CURSOR_INFO& info) override {
        return GetConsoleCursorInfo(output, &info);
    }
    bool setCursorInfo(HANDLE output, const CONSOLE_CURSOR_INFO& info) override {
        return SetConsoleCursorInfo(output, &info);
    }
    bool setCursorPosition(HANDLE output, COORD position) override {
        return SetConsoleCursorPosition(output, position);
    }
    bool writeCells(HANDLE output, const CHAR_INFO* cells, COORD size, SMALL_RECT region) override {
        // The cells are read from their top left corner. Windows writes the rectangle it really
        // filled back into region, which is a copy here, so the caller's stays as it was.
        return WriteConsoleOutputW(output, cells, size, COORD{0, 0}, &region);
    }
    DWORD peekInput(HANDLE input, INPUT_RECORD* records, DWORD capacity) override {
        DWORD count = 0;
        // A failed peek looks the same as an empty input buffer, so a loop that runs while records
        // wait ends on either.
        return PeekConsoleInputW(input, records, capacity, &count) ? count : 0;
    }
    DWORD readInput(HANDLE input, INPUT_RECORD* records, DWORD count) override {
        DWORD read = 0;
        return ReadConsoleInputW(input, records, count, &read) ? read : 0;
    }
    DWORD consoleProcessCount() override {
        // The count comes back whole even when the list does not fit.
        DWORD processes[2];
        return GetConsoleProcessList(processes, 2);
    }
    HANDLE openScreen() override {
        const HANDLE screen =
            CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        // CreateFileW reports failure as INVALID_HANDLE_VALUE, not null; it is turned into null so
        // callers have one value to test.
        return screen == INVALID_HANDLE_VALUE ? nullptr : screen;
    }
    void closeScreen(HANDLE screen) override { CloseHandle(screen); }
};

}  // namespace

ConsoleCalls& systemConsoleCalls() {
    static SystemConsoleCalls calls;
    return calls;
}

}  // namespace korvalin
