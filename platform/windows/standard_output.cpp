#include "platform/windows/standard_output.h"

#include <cstdio>

namespace korvalin {
namespace {

// What WriteFile gives for a pipe whose reader has closed it.
bool isBrokenPipe(DWORD error) {
    return error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE;
}

}  // namespace

void WindowsStandardOutput::write(std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        if (!WriteFile(output_, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                       nullptr)) {
            const DWORD failure = GetLastError();
            if (!firstFailure_) {
                firstFailure_ = failure;
            }
            throw OutputLost{isBrokenPipe(failure)};
        }
        bytes.remove_prefix(written);
    }
}

void WindowsStandardOutput::reportLostOutput() const {
    if (!firstFailure_ || isBrokenPipe(*firstFailure_)) {
        return;
    }
    char text[256] = {};
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, *firstFailure_, 0, text, sizeof(text) - 1, nullptr);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                          text[length - 1] == ' ' || text[length - 1] == '.')) {
        text[--length] = '\0';
    }
    std::fprintf(stderr, "korvalin: standard output: %s (error %lu)\n", text,
                 static_cast<unsigned long>(*firstFailure_));
}

}  // namespace korvalin
