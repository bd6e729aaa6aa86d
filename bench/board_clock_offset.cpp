// How far a board's clock is from the host's right after korvalin has set it: korvalin in a
// pseudo-terminal sets the reference firmware in its simulated ATmega328P (korvalin-avr-board)
// and the simulated board (korvalin-board-sim), which sets its clock with the firmware's code,
// and with --raw writes what it receives; the space bar is pressed at fractions of a second
// spread over the runs. After each download the board is
// asked for its clock (SIGUSR1), and its "clock" line gives the board's time and the host's at
// one instant; the offset is the board's time minus the host's.
//
// Usage: bench_board_clock_offset [downloads per board (20)]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ds1307_clock.h"
#include "korvalin_in_pty.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A child process whose output is read as it comes, with a deadline on every wait.
class Child {
  public:
    Child(pid_t pid, int output) : pid_(pid), output_(output) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(output_);
    }

    void signal(int number) const { kill(pid_, number); }

    // Reads until `text` appears after position `from` of the output; returns where it starts.
    std::size_t waitFor(const std::string& text, std::size_t from = 0,
                        Clock::duration deadline = 10s) {
        const auto until = Clock::now() + deadline;
        for (;;) {
            const std::size_t at = seen_.find(text, from);
            if (at != std::string::npos) {
                return at;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
            pollfd ready{output_, POLLIN, 0};
            if (left.count() <= 0 || poll(&ready, 1, int(left.count())) <= 0) {
                throw std::runtime_error("no \"" + text + "\" in time; output so far:\n" + seen_);
            }
            char buffer[4096];
            const ssize_t count = read(output_, buffer, sizeof buffer);
            if (count <= 0) {
                throw std::runtime_error("output ended before \"" + text + "\":\n" + seen_);
            }
            seen_.append(buffer, std::size_t(count));
        }
    }

    const std::string& seen() const { return seen_; }
    std::size_t seenSize() const { return seen_.size(); }

    int wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

  private:
    pid_t pid_;
    int output_;
    std::string seen_;
};

// A board program on a pipe; its first line names its pseudo-terminal.
pid_t startBoard(const std::vector<std::string>& command, int& output) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(ends[1], STDOUT_FILENO);
        std::vector<char*> argv;
        for (const std::string& word : command) {
            argv.push_back(const_cast<char*>(word.c_str()));
        }
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(ends[1]);
    output = ends[0];
    return pid;
}

// Sleeps until the host's clock next shows `fraction` of a second (at least 50 ms away) and
// returns the fraction it woke at.
double waitForFraction(double fraction) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    timespec at{now.tv_sec, long(fraction * 1e9)};
    while (double(at.tv_sec - now.tv_sec) + double(at.tv_nsec - now.tv_nsec) / 1e9 < 0.05) {
        ++at.tv_sec;
    }
    while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
    clock_gettime(CLOCK_REALTIME, &now);
    return double(now.tv_nsec) / 1e9;
}

// The board's time minus the host's, in seconds, from a clock line.
double offsetOf(const std::string& line) {
    const std::optional<korvalin::board::ClockReading> reading =
        korvalin::board::readClockLine(line);
    if (!reading || reading->halted) {
        throw std::runtime_error("no running clock in: " + line);
    }
    return double(reading->board - reading->host) / 1e6;
}

// One download: the board started afresh, korvalin run with the space bar at `fraction` of a
// second, then the board asked for its clock. `written` is the line the board prints once it
// has set its clock.
struct Measured {
    double spaceAt;
    double offset;
};

Measured measure(const std::vector<std::string>& board, const std::string& written,
                 double fraction) {
    int boardOutput = -1;
    const pid_t boardPid = startBoard(board, boardOutput);
    Child boardProcess(boardPid, boardOutput);
    const std::size_t deviceAt = boardProcess.waitFor("device ");
    const std::size_t deviceEnd = boardProcess.waitFor("\n", deviceAt);
    const std::string device = boardProcess.seen().substr(deviceAt + 7, deviceEnd - deviceAt - 7);

    int screen = -1;
    const pid_t korvalinPid = startKorvalinInPty(device, screen);
    Child korvalin(korvalinPid, screen);
    korvalin.waitFor("Press the spacebar");
    const double spaceAt = waitForFraction(fraction);
    if (write(screen, " ", 1) != 1) {
        throw std::runtime_error("cannot press the space bar");
    }
    korvalin.waitFor("Current Time and Date downloaded");
    if (korvalin.wait() != 0) {
        throw std::runtime_error("korvalin failed:\n" + korvalin.seen());
    }
    boardProcess.waitFor(written);
    const std::size_t asked = boardProcess.seenSize();
    boardProcess.signal(SIGUSR1);
    const std::size_t clockAt = boardProcess.waitFor("clock ", asked);
    const std::size_t clockEnd = boardProcess.waitFor("\n", clockAt);
    const double offset = offsetOf(boardProcess.seen().substr(clockAt, clockEnd - clockAt));
    boardProcess.signal(SIGTERM);
    boardProcess.waitFor("\nclock ", clockEnd);
    boardProcess.wait();
    return {spaceAt, offset};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void printFigures(const char* name, const std::vector<double>& offsets, const char* note) {
    std::printf("  %-28s min %+.3f  median %+.3f  max %+.3f s  (%s)\n", name,
                *std::min_element(offsets.begin(), offsets.end()), median(offsets),
                *std::max_element(offsets.begin(), offsets.end()), note);
}

}  // namespace

int main(int argc, char** argv) {
    const int downloads = argc > 1 ? std::atoi(argv[1]) : 20;
    if (downloads < 1) {
        std::fprintf(stderr, "usage: bench_board_clock_offset [downloads per board (20)]\n");
        return 2;
    }
    const std::vector<std::string> firmware = {KORVALIN_AVR_BOARD, KORVALIN_BOARD_ELF};
    const std::vector<std::string> boardSim = {KORVALIN_BOARD_SIM};
    const std::vector<std::string> rawBoardSim = {KORVALIN_BOARD_SIM, "--raw"};
    std::vector<double> firmwareOffsets, boardSimOffsets, rawOffsets;
    std::printf("board clock minus host clock just after a download, %d downloads per board\n",
                downloads);
    std::printf("  space at   firmware (AVR harness)   korvalin-board-sim   --raw\n");
    try {
        for (int run = 0; run < downloads; ++run) {
            const double fraction = (run + 0.5) / downloads;
            const Measured onFirmware = measure(firmware, "ds1307 write 00 ", fraction);
            const Measured onBoardSim = measure(boardSim, "byte 6 ", fraction);
            const Measured onRaw = measure(rawBoardSim, "byte 6 ", fraction);
            firmwareOffsets.push_back(onFirmware.offset);
            boardSimOffsets.push_back(onBoardSim.offset);
            rawOffsets.push_back(onRaw.offset);
            std::printf("  %.3f s    %+.3f s               %+.3f s             %+.3f s\n",
                        onFirmware.spaceAt, onFirmware.offset, onBoardSim.offset, onRaw.offset);
            std::fflush(stdout);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_board_clock_offset: %s\n", e.what());
        return 1;
    }
    printFigures("firmware in the AVR harness", firmwareOffsets, "target -0.4 to +0.6");
    printFigures("korvalin-board-sim", boardSimOffsets, "the firmware's setting");
    printFigures("korvalin-board-sim --raw", rawOffsets, "writes what it receives");
    return 0;
}
