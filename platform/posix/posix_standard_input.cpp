#include "platform/posix/posix_standard_input.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace korvalin {

ByteInput::Result PosixStandardInput::readByte() {
    if (next_ < filled_)
        return {Status::byte, buffer_[next_++]};
    if (ended_)
        return {Status::end};
    // Asking first keeps the read from waiting on a pipe or device that has nothing yet,
    // without changing the descriptor's flags, which other processes share.
    pollfd waiting{descriptor_, POLLIN, 0};
    const int ready = poll(&waiting, 1, 0);
    if (ready == 0 || (ready < 0 && errno == EINTR))
        return {Status::noneYet};
    if (ready < 0 || (waiting.revents & POLLNVAL)) {
        ended_ = true;
        return {Status::end};
    }
    const ssize_t count = read(descriptor_, buffer_.data(), buffer_.size());
    if (count > 0) {
        filled_ = static_cast<std::size_t>(count);
        next_ = 1;
        return {Status::byte, buffer_[0]};
    }
    if (count < 0 && (errno == EINTR || errno == EAGAIN))
        return {Status::noneYet};
    ended_ = true;
    return {Status::end};
}

}  // namespace korvalin
