#include "platform/linux/terminal_line.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <string>
#include <thread>

namespace korvalin {

namespace {

// Room for many whole screens, so curses never waits on the pipe.
constexpr int pipeRoom = 1 << 20;

// The terminal opened again: a file description of the program's own, so not waiting on it
// changes nothing for the shell and the other programs that share the terminal.
int openCrashWriterOn(int terminal) {
    std::array<char, PATH_MAX> name{};
    if (ttyname_r(terminal, name.data(), name.size()) == 0) {
        const int writer = ::open(name.data(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0)
            return writer;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(terminal);
    return ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

void closeIfOpen(int descriptor) {
    if (descriptor >= 0)
        close(descriptor);
}

}  // namespace

// What the passing thread and the program share; the thread keeps it alive if it is left
// behind, held up by a terminal that stopped reading.
struct TerminalLine::Shared {
    int terminal = -1;
    int source = -1;       // the pipe's read end
    int passed = -1;       // a byte here each time a piece has reached the terminal
    int passedWrite = -1;  // the other end of that
    int crashWriter = -1;
    std::atomic<bool> passing{false};

    ~Shared() {
        closeIfOpen(terminal);
        closeIfOpen(source);
        closeIfOpen(passed);
        closeIfOpen(passedWrite);
        closeIfOpen(crashWriter);
    }

    // Writes the whole piece, waiting as long as the terminal takes to read it.
    void writeToTerminal(const char* bytes, std::size_t count) const {
        while (count > 0) {
            const ssize_t written = write(terminal, bytes, count);
            if (written > 0) {
                bytes += written;
                count -= static_cast<std::size_t>(written);
            } else if (written < 0 && errno == EAGAIN) {
                pollfd ready{terminal, POLLOUT, 0};
                poll(&ready, 1, -1);
            } else if (written < 0 && errno != EINTR) {
                return;  // a terminal that has gone takes nothing more
            }
        }
    }

    void pass() {
        std::array<char, 4096> piece;
        for (;;) {
            pollfd ready{source, POLLIN, 0};
            if (poll(&ready, 1, -1) < 0 && errno != EINTR)
                return;
            passing = true;
            const ssize_t count = read(source, piece.data(), piece.size());
            if (count == 0 || (count < 0 && errno != EAGAIN && errno != EINTR)) {
                passing = false;
                return;  // the stream was closed
            }
            if (count > 0)
                writeToTerminal(piece.data(), static_cast<std::size_t>(count));
            passing = false;
            [[maybe_unused]] const ssize_t noted = write(passedWrite, "", 1);
        }
    }
};

TerminalLine::TerminalLine(FILE* stream, std::shared_ptr<Shared> shared)
    : stream_(stream), shared_(std::move(shared)) {}

std::unique_ptr<TerminalLine> TerminalLine::open(int terminal) {
    auto shared = std::make_shared<Shared>();
    // A number of its own, which stays the terminal's even if the thread outlives the rest.
    shared->terminal = fcntl(terminal, F_DUPFD_CLOEXEC, 0);
    if (shared->terminal < 0)
        return nullptr;
    int data[2];
    int passed[2];
    if (pipe2(data, O_CLOEXEC) != 0)
        return nullptr;
    shared->source = data[0];
    if (pipe2(passed, O_CLOEXEC | O_NONBLOCK) != 0) {
        close(data[1]);
        return nullptr;
    }
    shared->passed = passed[0];
    shared->passedWrite = passed[1];
    shared->crashWriter = openCrashWriterOn(terminal);
    fcntl(data[1], F_SETPIPE_SZ, pipeRoom);
    fcntl(data[0], F_SETFL, fcntl(data[0], F_GETFL) | O_NONBLOCK);
    FILE* stream = fdopen(data[1], "w");
    if (stream == nullptr) {
        close(data[1]);
        return nullptr;
    }
    // Signals stay with the program's own thread.
    sigset_t all;
    sigset_t kept;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &kept);
    std::thread([shared] { shared->pass(); }).detach();
    pthread_sigmask(SIG_SETMASK, &kept, nullptr);
    return std::unique_ptr<TerminalLine>(new TerminalLine(stream, std::move(shared)));
}

TerminalLine::~TerminalLine() {
    // Closing the stream ends the thread once it has passed everything on; one held up by
    // the terminal ends with the program.
    std::fclose(stream_);
}

int TerminalLine::crashWriter() const {
    return shared_->crashWriter >= 0 ? shared_->crashWriter : shared_->terminal;
}

void TerminalLine::send() {
    std::fflush(stream_);
}

bool TerminalLine::caughtUp() const {
    int waiting = 0;
    if (ioctl(shared_->source, FIONREAD, &waiting) != 0)
        return true;
    return waiting == 0 && !shared_->passing;
}

bool TerminalLine::sendWithin(double seconds) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                          std::chrono::duration<double>(seconds));
    send();
    while (!caughtUp()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd ready{shared_->passed, POLLIN, 0};
        poll(&ready, 1, static_cast<int>(left.count()) + 1);
        std::array<char, 64> notes;
        while (read(shared_->passed, notes.data(), notes.size()) > 0) {
        }
    }
    return true;
}

}  // namespace korvalin
