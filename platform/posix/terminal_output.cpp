#include "platform/posix/terminal_output.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <string>

#include "platform/posix/resources.h"

namespace korvalin {

namespace {

// What a terminal that says it has room surely takes at once (its wake-up mark).
constexpr std::size_t sharedWriteLimit = 256;

// The terminal opened again: a file description of the program's own, so not waiting on it
// changes nothing for the shell and the other programs that share the terminal.
int openOwnWriter(int terminal, const DescriptorMeans& means) {
    std::array<char, PATH_MAX> name{};
    if (ttyname_r(terminal, name.data(), name.size()) == 0) {
        const int writer = ::open(name.data(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0)
            return writer;
        refuseIfOutOfResources(errno);
    }
    const std::string path = means.reopenPath(terminal);
    const int writer = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (writer < 0)
        refuseIfOutOfResources(errno);
    return writer;
}

}  // namespace

std::unique_ptr<TerminalOutput> TerminalOutput::open(int terminal, const DescriptorMeans& means) {
    int writer = openOwnWriter(terminal, means);
    const bool shared = writer < 0;
    // The terminal may belong to another user (after su): its own description is all there is.
    if (shared)
        writer = fcntl(terminal, F_DUPFD_CLOEXEC, 0);
    if (writer < 0) {
        refuseIfOutOfResources(errno);
        return nullptr;
    }
    const int screen = means.privateFile();
    if (screen < 0) {
        const int failure = errno;
        close(writer);
        refuseIfOutOfResources(failure);
        return nullptr;
    }
    FILE* stream = fdopen(screen, "w");
    if (stream == nullptr) {
        const int failure = errno;
        close(writer);
        close(screen);
        refuseIfOutOfResources(failure);
        return nullptr;
    }
    return std::unique_ptr<TerminalOutput>(new TerminalOutput(writer, shared, screen, stream));
}

TerminalOutput::TerminalOutput(int writer, bool writerShared, int screen, FILE* stream)
    : writer_(writer), writerShared_(writerShared), screen_(screen), stream_(stream) {}

TerminalOutput::~TerminalOutput() {
    std::fclose(stream_);
    close(writer_);
}

off_t TerminalOutput::waiting() {
    std::fflush(stream_);
    const off_t written = lseek(screen_, 0, SEEK_CUR);
    return written > passed_ ? written - passed_ : 0;
}

bool TerminalOutput::behind() {
    return !gone_ && waiting() > 0;
}

int TerminalOutput::waitingOn() {
    return behind() ? writer_ : -1;
}

// Writes what the terminal takes now; once it has taken everything the file starts again
// from its beginning, so it never holds more than the terminal is behind by.
void TerminalOutput::passWhatItTakes() {
    if (gone_) {
        drop();
        return;
    }
    std::array<char, 16384> piece;
    for (off_t left = waiting(); left > 0 && !gone_; left = waiting()) {
        std::size_t size = std::min<std::size_t>(piece.size(), static_cast<std::size_t>(left));
        if (writerShared_) {
            pollfd room{writer_, POLLOUT, 0};
            if (poll(&room, 1, 0) < 1)
                break;
            if ((room.revents & POLLOUT) == 0) {
                gone_ = true;  // hung up
                drop();
                break;
            }
            size = std::min(size, sharedWriteLimit);
        }
        const ssize_t read = pread(screen_, piece.data(), size, passed_);
        if (read <= 0) {
            drop();
            break;
        }
        const ssize_t written = write(writer_, piece.data(), static_cast<std::size_t>(read));
        if (written > 0) {
            passed_ += written;
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && errno == EAGAIN) {
            break;
        } else {
            gone_ = true;  // a terminal that has gone takes nothing more
            drop();
        }
    }
    if (passed_ > 0 && waiting() == 0)
        drop();
}

void TerminalOutput::drop() {
    std::fflush(stream_);
    if (ftruncate(screen_, 0) == 0)
        lseek(screen_, 0, SEEK_SET);
    passed_ = lseek(screen_, 0, SEEK_CUR);
}

void TerminalOutput::passOn() {
    passWhatItTakes();
    // What was held back goes once everything before it has.
    if (!behind() && !gone_ && catchUp_ && !catchingUp_) {
        catchingUp_ = true;
        catchUp_();
        catchingUp_ = false;
        passWhatItTakes();
    }
}

void TerminalOutput::passWithin(double seconds) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                          std::chrono::duration<double>(seconds));
    for (passWhatItTakes(); behind(); passWhatItTakes()) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        pollfd room{writer_, POLLOUT, 0};
        poll(&room, 1, static_cast<int>(left));
    }
    drop();
}

}  // namespace korvalin
