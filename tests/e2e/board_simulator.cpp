/*
 * Runs a board program as a child process and turns its standard output into lines that tests can
 * query, and also reads a pseudo-terminal that the test holds itself. Output travels one way:
 * readSome appends raw bytes to pending_, splitLines moves finished lines into lines_, and the
 * query methods parse lines_ on each call. A query therefore sees only what waitForLine or stop
 * has already pulled in. stop ends the child and records its exit status, which tells the
 * destructor that nothing is left to kill. Waits turn their timeout into one fixed deadline at the
 * start, so repeated polls cannot stretch it.
 */
#include "board_simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace korvalin::e2e {

namespace {

using Clock = std::chrono::steady_clock;

Timeout remainingUntil(Clock::time_point deadline) {
    // Rounds up, so a remaining fraction of a tick still gives one tick; rounding down would give
    // 0 and make the callers' poll loops spin until the deadline.
    auto left = std::chrono::ceil<Timeout>(deadline - Clock::now());
    // A negative timeout would make poll wait without limit, so a passed deadline becomes 0.
    return left.count() > 0 ? left : Timeout(0);
}

}  // namespace

std::string BoardSimulator::programPath() {
#ifdef KORVALIN_BOARD_SIM
    return KORVALIN_BOARD_SIM;
#else
    return {};
#endif
}

BoardSimulator::BoardSimulator(std::vector<std::string> arguments, Timeout timeout) {
    std::string program = programPath();
    if (program.empty()) {
        throw std::runtime_error("this build has no korvalin-board-sim");
    }
    // The simulator's own pseudo-terminal is the only line a test may use.
    for (const auto& argument : arguments) {
        if (argument == "--device") {
            throw std::invalid_argument("tests use the simulator's own pseudo-terminal");
        }
    }
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // These pointers refer into the strings of argv, so argv must not change or go away before the
    // spawn.
    std::vector<char*> pointers;
    for (auto& a : argv) {
        pointers.push_back(a.data());
    }
    pointers.push_back(nullptr);

    auto [readEnd, writeEnd] = makePipe();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 1);
    int failed = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number instead of setting errno, so it is copied there for
    // throwErrno.
    if (failed != 0) {
        errno = failed;
        throwErrno("posix_spawn " + program);
    }
    // While this process held a write end, the pipe would never report its end, and stop would
    // read on until its deadline.
    writeEnd.reset();
    output_ = std::move(readEnd);
    // readSome reads until EAGAIN, which only a non-blocking descriptor gives.
    setNonBlocking(output_.get());

    auto deadline = Clock::now() + timeout;
    while (pending_.find('\n') == std::string::npos) {
        if (Clock::now() >= deadline || !readSome(remainingUntil(deadline))) {
            throw std::runtime_error("korvalin-board-sim named no device; it printed: " + pending_);
        }
    }
    auto end = pending_.find('\n');
    std::string first = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    if (!first.starts_with("device ")) {
        throw std::runtime_error("korvalin-board-sim began with: " + first);
    }
    device_ = first.substr(7);
    // The same read may have brought lines after the device line; they are already in pending_ and
    // belong to the report.
    splitLines();
}

BoardSimulator::~BoardSimulator() {
    // A recorded status means the child has been reaped, and its pid may since belong to another
    // process.
    if (!exitStatus_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

// True means only that the pipe is still open, even if the wait timed out or was interrupted with
// no new bytes, so callers check their own deadline. Bytes that arrive together with the end are
// kept in pending_ although the result is false.
bool BoardSimulator::readSome(Timeout timeout) {
    if (!output_.valid()) {
        return false;
    }
    pollfd wait{output_.get(), POLLIN, 0};
    if (::poll(&wait, 1, static_cast<int>(timeout.count())) < 0 && errno != EINTR) {
        throwErrno("poll");
    }
    std::array<char, 4096> buffer;
    while (true) {
        ssize_t n = ::read(output_.get(), buffer.data(), buffer.size());
        if (n > 0) {
            pending_.append(buffer.data(), static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            return true;
        } else {
            output_.reset();
            return false;
        }
    }
}

// An unfinished tail stays in pending_ until its line end arrives: "byte 1 07\nbyt" yields one
// line and leaves "byt".
void BoardSimulator::splitLines() {
    std::size_t end;
    while ((end = pending_.find('\n')) != std::string::npos) {
        lines_.push_back(pending_.substr(0, end));
        pending_.erase(0, end + 1);
    }
}

bool BoardSimulator::waitForLine(std::string_view prefix, Timeout timeout) {
    auto deadline = Clock::now() + timeout;
    while (true) {
        splitLines();
        // Lines from before the call count too, so a line that was already printed is found
        // without waiting.
        if (!linesStartingWith(prefix).empty()) {
            return true;
        }
        if (Clock::now() >= deadline || !readSome(remainingUntil(deadline))) {
            // The last read may have added lines before it reported the end, so they are checked
            // once more.
            splitLines();
            return !linesStartingWith(prefix).empty();
        }
    }
}

std::optional<int> BoardSimulator::stop(Timeout timeout) {
    if (exitStatus_) {
        return exitStatus_;
    }
    ::kill(pid_, SIGTERM);
    auto deadline = Clock::now() + timeout;
    // Draining the pipe also keeps the child from blocking on a full one while it prints its
    // report.
    while (readSome(remainingUntil(deadline)) && Clock::now() < deadline) {
    }
    if (!pending_.empty() && !output_.valid()) {
        pending_ += '\n';  // a last line without its line end
    }
    splitLines();
    // The report has ended; wait for the process itself on a pidfd, without spinning.
    FileDescriptor pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
    if (pidfd.valid()) {
        pollfd wait{pidfd.get(), POLLIN, 0};
        ::poll(&wait, 1, static_cast<int>(remainingUntil(deadline).count()));
    }
    int status = 0;
    // After the wait on the pidfd, WNOHANG returns 0 for a child that still runs; exitStatus_ then
    // stays empty, so stop can be called again and the destructor still kills.
    if (::waitpid(pid_, &status, pidfd.valid() ? WNOHANG : 0) != pid_) {
        return std::nullopt;
    }
    // Follows the shell's convention: death by SIGTERM, signal 15, gives 143.
    exitStatus_ = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    return exitStatus_;
}

std::vector<std::string> BoardSimulator::linesStartingWith(std::string_view prefix) const {
    std::vector<std::string> found;
    for (const auto& line : lines_) {
        if (line.starts_with(prefix)) {
            found.push_back(line);
        }
    }
    return found;
}

std::vector<std::uint8_t> BoardSimulator::bytes() const {
    std::vector<std::uint8_t> values;
    for (const auto& line : linesStartingWith("byte ")) {
        std::istringstream fields(line);
        std::string word, index, hex;
        fields >> word >> index >> hex;
        // The field is read as hexadecimal, so "byte 3 14" gives 0x14, which is 20. A line without
        // that field makes stoul throw.
        values.push_back(static_cast<std::uint8_t>(std::stoul(hex, nullptr, 16)));
    }
    return values;
}

std::optional<std::string> BoardSimulator::lineSettings() const {
    auto found = linesStartingWith("line ");
    if (found.empty()) {
        return std::nullopt;
    }
    return found.front().substr(5);
}

std::map<std::string, std::string> BoardSimulator::registers() const {
    std::map<std::string, std::string> values;
    auto found = linesStartingWith("registers ");
    if (found.empty()) {
        return values;
    }
    // The last such line wins if there are several; 10 is the length of "registers ".
    std::istringstream fields(found.back().substr(10));
    std::string pair;
    while (fields >> pair) {
        auto equals = pair.find('=');
        if (equals != std::string::npos) {
            values[pair.substr(0, equals)] = pair.substr(equals + 1);
        }
    }
    return values;
}

std::string BoardSimulator::dump() const {
    std::string text = "korvalin-board-sim on " + device_ + ":\n";
    for (const auto& line : lines_) {
        text += "  " + line + "\n";
    }
    return text;
}

// Drains what the master has now and adds it to received_. The reference returned is to that
// member, so a later call changes the text a caller still holds.
const std::string& HeldPort::received() {
    std::array<char, 4096> buffer;
    ssize_t n;
    while ((n = ::read(port_.master(), buffer.data(), buffer.size())) > 0 ||
           (n < 0 && errno == EINTR)) {
        if (n > 0) {
            received_.append(buffer.data(), static_cast<std::size_t>(n));
        }
    }
    return received_;
}

bool HeldPort::waitForBytes(std::size_t count, Timeout timeout) {
    auto deadline = Clock::now() + timeout;
    // Reads before looking at the time, so bytes already there count even with a timeout of 0.
    while (received().size() < count) {
        auto left = remainingUntil(deadline);
        if (left.count() == 0) {
            return false;
        }
        pollfd wait{port_.master(), POLLIN, 0};
        ::poll(&wait, 1, static_cast<int>(left.count()));
    }
    return true;
}

termios HeldPort::lineModes() const {
    termios modes{};
    if (::tcgetattr(port_.master(), &modes) != 0) {
        throwErrno("tcgetattr " + port_.path());
    }
    return modes;
}

}  // namespace korvalin::e2e
