/*
 * Passes bytes to standard output without waiting on a slow pipe or socket: they queue in one
 * buffer, and what is not taken yet stays there for a later passOn. Until prepare has run, pipes
 * and sockets get no special treatment. The first failure is kept, drops the queue and makes later
 * writes throw.
 */
#include "platform/posix/posix_standard_output.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/posix/resources.h"

namespace korvalin {
namespace {

bool isBrokenPipe(int errorCode) {
    return errorCode == EPIPE;
}

}  // namespace

PosixStandardOutput::~PosixStandardOutput() {
    if (own_ >= 0)
        close(own_);
}

void PosixStandardOutput::prepare() {
    struct stat info {};
    if (fstat(descriptor_, &info) != 0)
        return;
    if (S_ISSOCK(info.st_mode)) {
        kind_ = Kind::socket;
    } else if (S_ISFIFO(info.st_mode)) {
        // The pipe opened again is the same pipe: what is written keeps its order.
        const std::string path = means_.reopenPath(descriptor_);
        // O_NONBLOCK lands on a new open file description, so processes sharing the original keep
        // theirs blocking.
        own_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (own_ >= 0)
            kind_ = Kind::ownDescription;
        else
            refuseIfOutOfResources(errno);
    }
}

long PosixStandardOutput::writeSome(const char* bytes, std::size_t count) const {
    switch (kind_) {
        case Kind::ownDescription:
            return ::write(own_, bytes, count);
        case Kind::socket:
            // MSG_DONTWAIT holds for this call alone and leaves the shared socket's flags
            // untouched.
            return ::send(descriptor_, bytes, count, MSG_DONTWAIT | MSG_NOSIGNAL);
        case Kind::plain:
            break;
    }
    return ::write(descriptor_, bytes, count);
}

void PosixStandardOutput::write(std::string_view bytes) {
    // A failure met by a passOn outside write surfaces here, before more bytes are queued.
    if (firstFailure_)
        throw OutputLost{isBrokenPipe(*firstFailure_)};
    waiting_.append(bytes);
    passOn();
    if (firstFailure_)
        throw OutputLost{isBrokenPipe(*firstFailure_)};
}

int PosixStandardOutput::waitingOn() {
    if (waiting_.empty() || firstFailure_)
        return -1;
    // Must be the descriptor writeSome uses, or a poll would watch the wrong one.
    return kind_ == Kind::ownDescription ? own_ : descriptor_;
}

void PosixStandardOutput::passOn() {
    std::size_t passed = 0;
    while (passed < waiting_.size() && !firstFailure_) {
        const long written = writeSome(waiting_.data() + passed, waiting_.size() - passed);
        if (written > 0) {
            passed += static_cast<std::size_t>(written);
        } else if (written == 0 || errno == EAGAIN) {
            break;
        } else if (errno != EINTR) {
            firstFailure_ = errno;
            waiting_.clear();
            return;
        }
    }
    // With 10 bytes waiting and 4 taken before EAGAIN, the last 6 stay, in order.
    waiting_.erase(0, passed);
}

std::optional<std::string> PosixStandardOutput::lossToTell() const {
    if (firstFailure_ && !isBrokenPipe(*firstFailure_))
        return std::strerror(*firstFailure_);
    return std::nullopt;
}

}  // namespace korvalin
