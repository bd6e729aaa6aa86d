#include "platform/text_output.h"

#include <cerrno>
#include <cstring>

namespace korvalin {

std::optional<std::string> StdioOutput::write(std::string_view text) {
    // Cleared first, so an error left by an earlier call is not reported as this write's cause.
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), file_) == text.size();
    // The flush runs even after a short write.
    if (std::fflush(file_) == 0 && written && !std::ferror(file_)) {
        return std::nullopt;
    }
    const int cause = errno;
    return cause != 0 ? std::strerror(cause) : "write error";
}

}  // namespace korvalin
