/*
 * Starts programs as child processes for the tests and turns what they print into lines, exit
 * statuses and clock registers. A BoardProcess forks the harness with its standard output on a
 * pipe; one reader splits that stream into lines, which the waiting calls search and the final
 * report copies. Ending it signals the harness, drains the pipe and reaps the child, after which
 * the object has no process left to ask. runProgram instead sends output to a temporary file and
 * reads it once the child has gone.
 */
#include "board_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace korvalin::avrboard::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Reads errno for the message, so it must follow the failed call directly.
[[noreturn]] void fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Clamped at zero because poll takes a negative timeout as no timeout at all.
int remainingMs(Clock::time_point until) {
    auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
    return left < 0 ? 0 : int(left);
}

// Waits for the child to end by its pid file descriptor; kills it at the deadline.
int waitForExit(pid_t pid, Clock::time_point until) {
    int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        fail("pidfd_open");
    }
    pollfd exited{pidfd, POLLIN, 0};
    // The descriptor becomes readable when the child terminates, so a result of 0 means the
    // deadline passed. The child then dies of SIGKILL and the status returned is 128 + 9 = 137.
    if (poll(&exited, 1, remainingMs(until)) == 0) {
        kill(pid, SIGKILL);
    }
    close(pidfd);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The registers of the last "clock" line: the one printed at the end.
std::optional<std::array<uint8_t, 8>> parseRegisters(const std::vector<std::string>& lines) {
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        std::array<uint8_t, 8> registers{};
        unsigned v[8];
        // All eight values must parse, so a shorter line is passed over and the search goes on
        // backwards. Text after the eighth value is ignored.
        if (std::sscanf(line->c_str(), "clock %x %x %x %x %x %x %x %x", &v[0], &v[1], &v[2], &v[3],
                        &v[4], &v[5], &v[6], &v[7]) == 8) {
            for (int i = 0; i < 8; ++i) {
                registers[i] = uint8_t(v[i]);
            }
            return registers;
        }
    }
    return std::nullopt;
}

}  // namespace

bool Ended::hasLine(const std::string& line) const {
    for (const std::string& l : lines) {
        if (l == line) {
            return true;
        }
    }
    return false;
}

int Ended::countLinesStartingWith(const std::string& prefix) const {
    int count = 0;
    for (const std::string& l : lines) {
        // Searching backwards from position 0 can match only at the start of the line; the
        // comparison adds 1 or 0.
        count += l.rfind(prefix, 0) == 0;
    }
    return count;
}

std::string Ended::text() const {
    std::string all = "harness status " + std::to_string(status) + ", printed:\n";
    for (const std::string& l : lines) {
        all += "  " + l + "\n";
    }
    return all;
}

BoardProcess::BoardProcess(const std::string& firmware) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        fail("pipe");
    }
    pid_ = fork();
    if (pid_ < 0) {
        fail("fork");
    }
    if (pid_ == 0) {
        // The copy on standard output lacks the close-on-exec flag, so it alone survives the exec.
        dup2(pipeFds[1], STDOUT_FILENO);
        execl(KORVALIN_AVR_BOARD, KORVALIN_AVR_BOARD, firmware.c_str(), nullptr);
        // Reached only when the exec failed; _exit skips the exit handlers and stdio buffers
        // inherited from the test process.
        _exit(127);
    }
    // While the parent held a write end, reading would not see end of file when the harness exits.
    close(pipeFds[1]);
    output_ = pipeFds[0];
    auto until = Clock::now() + std::chrono::seconds(10);
    while (lines_.empty() && readSome(until)) {
    }
    if (lines_.empty() || lines_.front().rfind("device /dev/pts/", 0) != 0) {
        throw std::runtime_error("the harness printed no pseudo-terminal device");
    }
    device_ = lines_.front().substr(std::strlen("device "));
}

BoardProcess::~BoardProcess() {
    // After end() the id is -1, which kill would take as every process it may signal.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) {
        close(output_);
    }
}

// Does one wait and one read. True means bytes came, not necessarily a whole line; false means the
// deadline, end of file or an error.
bool BoardProcess::readSome(Clock::time_point until) {
    pollfd ready{output_, POLLIN, 0};
    if (poll(&ready, 1, remainingMs(until)) <= 0) {
        return false;
    }
    char buffer[4096];
    ssize_t count = read(output_, buffer, sizeof buffer);
    if (count <= 0) {
        return false;
    }
    pending_.append(buffer, std::size_t(count));
    std::size_t end;
    // An unfinished line stays in pending_: "byte 0" followed by "7\n" yields the single line
    // "byte 07".
    while ((end = pending_.find('\n')) != std::string::npos) {
        lines_.push_back(pending_.substr(0, end));
        pending_.erase(0, end + 1);
    }
    return true;
}

std::optional<std::string> BoardProcess::waitForLineFrom(
    std::size_t first, const std::function<bool(const std::string&)>& wanted,
    milliseconds deadline) {
    auto until = Clock::now() + deadline;
    // Lines already read are tested before any waiting, and seen keeps its place so none is tested
    // twice.
    for (std::size_t seen = first;;) {
        for (; seen < lines_.size(); ++seen) {
            if (wanted(lines_[seen])) {
                return lines_[seen];
            }
        }
        if (!readSome(until)) {
            return std::nullopt;
        }
    }
}

std::optional<std::string> BoardProcess::waitForLineStartingWith(const std::string& prefix,
                                                                 milliseconds deadline) {
    return waitForLineFrom(
        0, [&](const std::string& l) { return l.starts_with(prefix); }, deadline);
}

std::optional<std::string> BoardProcess::askClock(milliseconds deadline) {
    // Taken before the signal, so clock lines collected earlier cannot pass for the answer.
    std::size_t first = lines_.size();
    kill(pid_, SIGUSR1);
    return waitForLineFrom(
        first, [](const std::string& l) { return l.starts_with("clock "); }, deadline);
}

Ended BoardProcess::end() {
    kill(pid_, SIGTERM);
    // The harness first lets the simulation catch up with the bytes it has taken.
    auto until = Clock::now() + std::chrono::seconds(120);
    // Draining to end of file before waiting for the exit keeps the harness from blocking on a
    // full pipe. Both steps share the one deadline.
    while (readSome(until)) {
    }
    Ended ended{waitForExit(pid_, until), lines_, parseRegisters(lines_)};
    pid_ = -1;
    return ended;
}

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& input,
                      const std::map<std::string, std::string>& environment,
                      milliseconds deadline) {
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        // These pointers lead into the strings of words, which must stay unchanged until the exec.
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    char outputPath[] = "/tmp/korvalin-board-run-XXXXXX";
    int outputFd = mkstemp(outputPath);
    int inputPipe[2];
    if (outputFd < 0 || pipe2(inputPipe, O_CLOEXEC) != 0) {
        fail("output file or input pipe");
    }
    // The input is written before a reader exists, so it has to fit in the pipe's buffer.
    if (write(inputPipe[1], input.data(), input.size()) != ssize_t(input.size())) {
        fail("write input");
    }
    // Closed before the fork, so the child holds no write end either and sees end of file after
    // the input.
    close(inputPipe[1]);
    pid_t pid = fork();
    if (pid < 0) {
        fail("fork");
    }
    if (pid == 0) {
        setsid();
        dup2(inputPipe[0], STDIN_FILENO);
        dup2(outputFd, STDOUT_FILENO);
        dup2(outputFd, STDERR_FILENO);
        // Set after the fork, so the test's own environment stays as it was; inherited values of
        // the same name are replaced.
        for (const auto& [name, value] : environment) {
            setenv(name.c_str(), value.c_str(), 1);
        }
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(inputPipe[0]);
    int status = waitForExit(pid, Clock::now() + deadline);
    close(outputFd);
    std::ifstream file(outputPath, std::ios::binary);
    std::stringstream output;
    output << file.rdbuf();
    unlink(outputPath);
    return {status, output.str()};
}

}  // namespace korvalin::avrboard::testing
