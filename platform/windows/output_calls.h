// The Windows calls behind standard output and standard error, gathered so a test can stand in
// for them.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace korvalin {

// Each call returns ERROR_SUCCESS or the error GetLastError gave for it.
class OutputCalls {
  public:
    virtual ~OutputCalls() = default;
    // Whether the handle is a console's screen buffer (GetConsoleMode succeeds).
    virtual bool isConsole(HANDLE handle) = 0;
    // WriteConsoleW of the whole text.
    virtual DWORD writeConsole(HANDLE handle, std::wstring_view text) = 0;
    virtual DWORD writeFile(HANDLE handle, const void* bytes, DWORD count, DWORD& written) = 0;
    // FormatMessageW's text for a Windows error, as UTF-8, without its line end and full stop.
    virtual std::string systemMessage(DWORD error) = 0;
    // Ends the process at once with the status, as a signal would: nothing more is written.
    [[noreturn]] virtual void endProcess(DWORD status) = 0;
};

OutputCalls& systemOutputCalls();

}  // namespace korvalin
