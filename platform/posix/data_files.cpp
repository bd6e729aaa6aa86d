#include "platform/posix/data_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace korvalin {
namespace {

// What follows the descriptor's position, up to `limit` bytes; nothing when a read fails.
std::optional<std::string> readUpTo(int fd, std::size_t limit) {
    std::string text(limit, '\0');
    std::size_t filled = 0;
    while (filled < limit) {
        const ssize_t count = ::read(fd, text.data() + filled, limit - filled);
        if (count == 0) {
            break;
        }
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        filled += static_cast<std::size_t>(count);
    }
    text.resize(filled);
    return text;
}

}  // namespace

std::optional<std::string> readDataFile(const std::string& path, std::size_t limit) {
    // A FIFO opens at once without a writer, a device is not taken as the controlling
    // terminal, a link is not followed: what is found there is only looked at.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat info {};
    // /proc and sysfs report no size, so the read goes on to the end or the limit.
    std::optional<std::string> text =
        ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? readUpTo(fd, limit) : std::nullopt;
    ::close(fd);
    return text;
}

std::optional<unsigned long long> numberIn(std::string_view text, int base) {
    const std::size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    unsigned long long value = 0;
    const auto [end, failure] =
        std::from_chars(text.data() + start, text.data() + text.size(), value, base);
    if (failure != std::errc{}) {
        return std::nullopt;
    }
    return value;
}

}  // namespace korvalin
