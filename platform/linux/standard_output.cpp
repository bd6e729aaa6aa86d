/*
 * Writes bytes straight to a descriptor, stops with an exception on failure, and can name the
 * first error afterwards.
 */
#include "platform/linux/standard_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace korvalin {
namespace {

bool isBrokenPipe(int errorCode) {
    return errorCode == EPIPE;
}

}  // namespace

void StandardOutput::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(descriptor_, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            const int failure = errno;
            // Later failures do not replace the first, so the report names the original cause.
            if (!firstFailure_)
                firstFailure_ = failure;
            throw OutputLost{isBrokenPipe(failure)};
        }
        // A write may take only a part: 4 of 10 bytes leaves 6 for the next round.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void StandardOutput::reportLostOutput() const {
    if (firstFailure_ && !isBrokenPipe(*firstFailure_))
        std::fprintf(stderr, "korvalin: standard output: %s\n", std::strerror(*firstFailure_));
}

}  // namespace korvalin
