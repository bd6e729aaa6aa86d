/*
 * Settles at start-up which standard descriptors are open and lead to a terminal, finds that
 * terminal's size, and gives the platform's broken-pipe signal and error.
 */
#include "platform/linux/standard_handles.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace korvalin {

// A number from 0 to 2 left closed would go to the next file opened, and standard output could
// then land in that file.
void openClosedStandardHandles() {
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // The lowest free number is the closed one: the ones below it are open.
        const int opened = open("/dev/null", O_RDWR);
        // If opening failed for 0 and 1 is closed too, this open yields 0, not 1.
        if (opened >= 0 && opened != descriptor) {
            close(opened);
            return;
        }
    }
}

StandardHandles standardHandlesAtStart() {
    return StandardHandles{isatty(STDIN_FILENO) == 0, isatty(STDOUT_FILENO) == 0};
}

std::optional<TerminalSize> terminalSizeAtStart(const StandardHandles& handles) {
    int descriptor = STDOUT_FILENO;
    bool opened = false;
    if (handles.inputRedirected || handles.outputRedirected) {
        descriptor = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (descriptor < 0) {
            return std::nullopt;
        }
        opened = true;
    }
    winsize size{};
    // Zero rows means the size is not known.
    const bool known = ioctl(descriptor, TIOCGWINSZ, &size) == 0 && size.ws_row > 0;
    if (opened) {
        close(descriptor);
    }
    if (!known) {
        return std::nullopt;
    }
    return TerminalSize{size.ws_row, size.ws_col};
}

int brokenPipeSignal() {
    return SIGPIPE;
}

bool isBrokenPipe(int errorCode) {
    return errorCode == EPIPE;
}

}  // namespace korvalin
