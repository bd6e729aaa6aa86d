/*
 * Turns failed descriptor calls into std::system_error exceptions and hands out pipe ends in
 * owners that close them.
 */
#include "posix_util.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace korvalin::e2e {

void throwErrno(const std::string& what) {
    // errno is read here, so call this before anything that could overwrite it.
    throw std::system_error(errno, std::generic_category(), what);
}

void FileDescriptor::reset(int fd) {
    // The old descriptor is closed first, so `fd` must not be the one already held.
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
}

std::pair<FileDescriptor, FileDescriptor> makePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throwErrno("pipe2");
    }
    return {FileDescriptor(fds[0]), FileDescriptor(fds[1])};
}

void setNonBlocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        throwErrno("fcntl O_NONBLOCK");
    }
}

void writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            // A reader that never takes its input must fail the test, not hang it.
            pollfd wait{fd, POLLOUT, 0};
            // An interrupted or failed poll falls through to another write, which then succeeds or
            // reports the real error.
            if (::poll(&wait, 1, 5000) == 0) {
                errno = ETIMEDOUT;
                throwErrno("write");
            }
        } else if (n < 0 && errno != EINTR) {
            throwErrno("write");
        }
    }
}

}  // namespace korvalin::e2e
