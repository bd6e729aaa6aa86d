/*
 * Looks up the process's standard handles and tells a console from anything else, and has a
 * last-resort exit that needs no heap.
 */
#include "platform/windows/windows_standard_handles.h"

namespace korvalin {
namespace {

// The null device is also FILE_TYPE_CHAR, so only GetConsoleMode succeeding proves a console.
bool isConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode);
}

}  // namespace

WindowsStandardHandles standardHandlesAtStart() {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    return {input, output, !isConsole(input), !isConsole(output)};
}

void endForWantOfMemory() {
    constexpr char line[] = "korvalin: out of memory\n";
    DWORD written = 0;
    // The array holds 25 bytes with its terminator, so 24 are written.
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, sizeof line - 1, &written, nullptr);
    ExitProcess(1);
}

}  // namespace korvalin
