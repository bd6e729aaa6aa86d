#include "platform/windows/standard_output.h"

#include <algorithm>

#include "platform/windows/output_calls.h"
#include "platform/windows/wide_text.h"

namespace korvalin {
namespace {

// What WriteFile gives for a pipe whose reader has gone: the documented ERROR_NO_DATA, or
// the reader's end closed before (ERROR_BROKEN_PIPE) or never connected (Wine's answer).
bool meansReaderGone(DWORD error) {
    return error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE ||
           error == ERROR_PIPE_NOT_CONNECTED;
}

// Writes every byte; the error that stopped it, if one did.
DWORD writeAll(OutputCalls& calls, HANDLE handle, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        if (const DWORD error =
                calls.writeFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), written);
            error != ERROR_SUCCESS) {
            return error;
        }
        // One call may take only part: if 4 of 10 bytes are written, the next round sends the
        // other 6. The count is capped because removing more than the view holds is undefined.
        bytes.remove_prefix(std::min<std::size_t>(written, bytes.size()));
    }
    return ERROR_SUCCESS;
}

// Adds a CR only to an LF that has none before it: "a\nb\r\n" becomes "a\r\nb\r\n".
std::string withCrLf(std::string_view text) {
    std::string lines;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
            lines += '\r';
        }
        lines += text[i];
    }
    return lines;
}

}  // namespace

std::optional<std::string> WindowsTextOutput::write(std::string_view text) {
    const DWORD error = calls_.isConsole(handle_) ? calls_.writeConsole(handle_, wideFromUtf8(text))
                                                  : writeAll(calls_, handle_, withCrLf(text));
    if (error == ERROR_SUCCESS) {
        return std::nullopt;
    }
    if (meansReaderGone(error)) {
        // As SIGPIPE ends a POSIX program: nobody is left to read a word about it.
        calls_.endProcess(ERROR_NO_DATA);
    }
    return calls_.systemMessage(error) + " (error " + std::to_string(error) + ")";
}

void WindowsStandardOutput::write(std::string_view bytes) {
    if (const DWORD failure = writeAll(calls_, output_, bytes); failure != ERROR_SUCCESS) {
        // Only the first failure is kept, so later writes that fail differently do not change what
        // lossToTell reports.
        if (!firstFailure_) {
            firstFailure_ = failure;
        }
        throw OutputLost{meansReaderGone(failure)};
    }
}

std::optional<std::string> WindowsStandardOutput::lossToTell() const {
    // A reader that has gone counts as no loss to tell, the same as no failure at all.
    if (!firstFailure_ || meansReaderGone(*firstFailure_)) {
        return std::nullopt;
    }
    return calls_.systemMessage(*firstFailure_) + " (error " + std::to_string(*firstFailure_) + ")";
}

}  // namespace korvalin
