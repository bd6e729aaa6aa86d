#include "platform/posix/posix_standard_handles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace korvalin {

void openClosedStandardHandles() {
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // The lowest free number is the closed one: the ones below it are open.
        const int opened = open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != descriptor) {
            close(opened);
            return;
        }
    }
}

PosixStandardHandles standardHandlesAtStart() {
    return PosixStandardHandles{isatty(STDIN_FILENO) == 0, isatty(STDOUT_FILENO) == 0};
}

}  // namespace korvalin
