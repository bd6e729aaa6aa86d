/*
 * Passes output to Windows and turns its success flags into error codes. Callers share one
 * stateless object behind the abstract interface; console text goes out as UTF-16, file output as
 * raw bytes.
 */
#include "platform/windows/output_calls.h"

#include <algorithm>

#include "platform/windows/wide_text.h"

namespace korvalin {
namespace {

DWORD result(BOOL succeeded) {
    return succeeded ? ERROR_SUCCESS : GetLastError();
}

class SystemOutputCalls final : public OutputCalls {
  public:
    bool isConsole(HANDLE handle) override {
        DWORD mode = 0;
        return GetConsoleMode(handle, &mode);
    }
    DWORD writeConsole(HANDLE handle, std::wstring_view text) override {
        while (!text.empty()) {
            DWORD written = 0;
            if (!WriteConsoleW(handle, text.data(), static_cast<DWORD>(text.size()), &written,
                               nullptr)) {
                return GetLastError();
            }
            // WriteConsoleW may take only part of the text, so the rest goes round again; empty
            // text succeeds without a call.
            text.remove_prefix(std::min<std::size_t>(written, text.size()));
        }
        return ERROR_SUCCESS;
    }
    DWORD writeFile(HANDLE handle, const void* bytes, DWORD count, DWORD& written) override {
        // A short write is not retried here: the caller must compare written with count.
        written = 0;
        return result(WriteFile(handle, bytes, count, &written, nullptr));
    }
    std::string systemMessage(DWORD error) override {
        wchar_t text[512] = {};
        // No arguments are passed, so inserts such as %1 must stay unexpanded. On failure the
        // length is 0 and the result an empty string.
        DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, error, 0, text, 511, nullptr);
        while (length > 0 && (text[length - 1] == L'\n' || text[length - 1] == L'\r' ||
                              text[length - 1] == L' ' || text[length - 1] == L'.')) {
            --length;
        }
        return utf8FromWide(std::wstring_view(text, length));
    }
    [[noreturn]] void endProcess(DWORD status) override { ExitProcess(status); }
};

}  // namespace

OutputCalls& systemOutputCalls() {
    static SystemOutputCalls calls;
    return calls;
}

}  // namespace korvalin
