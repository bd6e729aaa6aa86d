/*
 * Converts text between UTF-8 and UTF-16 and uses that to bring arguments and environment
 * variables into the program's UTF-8. Each conversion asks for the size first, then fills a string
 * of exactly that size.
 */
#include "platform/windows/wide_text.h"

#include <windows.h>

namespace korvalin {

std::wstring wideFromUtf8(std::string_view text) {
    // The system call rejects a length of 0, so empty text is answered without it.
    if (text.empty()) {
        return {};
    }
    // With an explicit length the size counts no terminating zero, so the string gets none as an
    // extra character.
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

std::string utf8FromWide(std::wstring_view text) {
    if (text.empty()) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), size,
                        nullptr, nullptr);
    return narrow;
}

std::vector<std::string> utf8Arguments(int argc, const wchar_t* const* argv) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.push_back(utf8FromWide(argv[i]));
    }
    return arguments;
}

std::optional<std::string> environmentVariable(std::string_view name) {
    const std::wstring wideName = wideFromUtf8(name);
    std::wstring value(64, L'\0');
    for (;;) {
        // A variable set to empty text also gives size 0. Clearing the error first keeps an old
        // ERROR_ENVVAR_NOT_FOUND from making it look unset.
        SetLastError(ERROR_SUCCESS);
        const DWORD size = GetEnvironmentVariableW(wideName.c_str(), value.data(),
                                                   static_cast<DWORD>(value.size()));
        if (size == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
            return std::nullopt;
        }
        // Too small a buffer gives the size needed, its terminating zero counted.
        if (size < value.size()) {
            // On success the size leaves the zero out, so it is below the buffer's: a value of 100
            // characters gives 101 for the buffer of 64, then 100 for one of 101.
            value.resize(size);
            return utf8FromWide(value);
        }
        // The loop asks again instead of trusting the second call, as the value may have grown in
        // between.
        value.resize(size);
    }
}

}  // namespace korvalin
