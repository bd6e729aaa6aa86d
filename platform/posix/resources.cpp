/*
 * Sorts errno values into those that mean descriptors or memory ran out, which throw, and the
 * rest, which return to the caller.
 */
#include "platform/posix/resources.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/terminal.h"

namespace korvalin {

void refuseIfOutOfResources(int error) {
    switch (error) {
        case EMFILE:
        case ENFILE:
            throw TerminalRefused{"korvalin: too many open files"};
        case ENOMEM:
            throw TerminalRefused{"korvalin: out of memory"};
        default:
            return;
    }
}

void endForWantOfMemory() {
    constexpr char line[] = "korvalin: out of memory\n";
    // Nothing here needs the heap or stdio buffers; the minus 1 leaves out the string's closing
    // NUL.
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line, sizeof line - 1);
    _exit(1);
}

void refuseIfOutOfDescriptors() {
    const int probe = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (probe < 0) {
        refuseIfOutOfResources(errno);
        return;
    }
    close(probe);
}

void refuseForWantOfResources() {
    // Kept first, since the probe's own calls can overwrite errno.
    const int failure = errno;
    refuseIfOutOfDescriptors();
    if (failure == ENOMEM)
        refuseIfOutOfResources(failure);
}

}  // namespace korvalin
