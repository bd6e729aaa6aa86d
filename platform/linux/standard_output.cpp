#include "platform/linux/standard_output.h"

#include <unistd.h>

#include <cerrno>

namespace korvalin {

void StandardOutput::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(descriptor_, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throw WriteFailed{errno};
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace korvalin
