// Runs korvalin-board-sim as a process, plays the sender's part on its pseudo-terminal, and
// checks the report it prints.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "pseudo_terminal.h"

// Each test spawns the simulator through BoardSim, learns the terminal path from its "device "
// line, and in most cases lets a Sender write bytes there. Output is consumed strictly forward:
// waitFor drops the lines it passes from the stream, but BoardSim keeps them, so finish returns
// the whole report and tests can index it from the first line. A run ends by a signal from the
// test or by the simulator's own exit. Only then does finish collect the exit status, so status
// must be read after it.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Applies to each wait separately: every waitFor or finish call starts a new ten seconds, so a
// whole test may take longer.
constexpr auto deadline = 10s;

// The simulator as a child process whose standard output is read line by line.
class BoardSim {
  public:
    // Takes the arguments by value because the program name is inserted in front and posix_spawn
    // wants pointers to mutable characters. Both pipe ends are close-on-exec; the copy that dup2
    // makes as standard output is not, so it is the one the child keeps.
    explicit BoardSim(std::vector<std::string> args) {
        int pipeFds[2];
        EXPECT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        args.insert(args.begin(), KORVALIN_BOARD_SIM);
        // Holds pointers into the strings of args, so it is built after the insert, which may move
        // them, and args must not change before the spawn.
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, KORVALIN_BOARD_SIM, &actions, nullptr, argv.data(), environ),
                  0);
        posix_spawn_file_actions_destroy(&actions);
        // While the parent held a write end, read would never report end of output and finish
        // would run into its deadline.
        close(pipeFds[1]);
        output_ = pipeFds[0];
    }

    ~BoardSim() {
        // An empty status_ means the child has not been reaped, also when finish gave up waiting.
        // Once reaped, its pid may belong to another process and must not be signalled.
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(output_);
    }

    // The next line of output, or nothing once the deadline passes or the output ends.
    std::optional<std::string> nextLine(Clock::time_point until) {
        // Serves complete lines from pending_ before reading more, since one read can bring
        // several lines or part of one. With "end\nby" pending it returns "end" and keeps "by"
        // until the rest arrives. Text without a final newline is never returned.
        for (;;) {
            const auto end = pending_.find('\n');
            if (end != std::string::npos) {
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                // Recorded here, so lines skipped by waitFor still appear in what finish returns.
                lines_.push_back(line);
                return line;
            }
            // Rounds up so that a remainder of 0.4 ms becomes a 1 ms poll, not a zero that would
            // give up before the deadline.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
            pollfd ready{.fd = output_, .events = POLLIN, .revents = 0};
            if (left.count() <= 0 || poll(&ready, 1, int(left.count())) <= 0) {
                return std::nullopt;
            }
            char buffer[512];
            const ssize_t count = read(output_, buffer, sizeof buffer);
            if (count <= 0) {
                return std::nullopt;
            }
            pending_.append(buffer, std::size_t(count));
        }
    }

    // Reads until a line starting with `prefix` arrives; returns that line.
    std::optional<std::string> waitFor(const std::string& prefix) {
        const auto until = Clock::now() + deadline;
        while (const auto line = nextLine(until)) {
            if (line->starts_with(prefix)) {
                return line;
            }
        }
        return std::nullopt;
    }

    // Strips the seven characters of "device "; an empty string means the line did not come.
    std::string device() {
        const auto line = waitFor("device ");
        return line ? line->substr(7) : std::string();
    }

    void signal(int number) { kill(pid_, number); }

    // Every line up to the end of output, and the exit status.
    std::vector<std::string> finish() {
        const auto until = Clock::now() + deadline;
        while (nextLine(until)) {
        }
        status_ = waitStatus(until);
        return lines_;
    }

    std::optional<int> status() const { return status_; }

  private:
    // Polls with WNOHANG so that a hanging child cannot block the test. Death by a signal maps to
    // 128 plus its number, for example 137 for SIGKILL, which keeps it apart from the small exit
    // codes the tests expect.
    std::optional<int> waitStatus(Clock::time_point until) {
        while (Clock::now() < until) {
            int status = 0;
            const pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            // Output has ended, so the process is on its way out.
            pollfd none{.fd = -1, .events = 0, .revents = 0};
            // With no descriptors to watch, this is a plain 5 ms sleep between checks.
            poll(&none, 0, 5);
        }
        return std::nullopt;
    }

    pid_t pid_ = -1;
    int output_ = -1;
    std::string pending_;
    std::vector<std::string> lines_;
    std::optional<int> status_;
};

// The sender's side: opens the line as korvalin does and writes paced bytes.
class Sender {
  public:
    // O_NOCTTY keeps the port from becoming the test's controlling terminal. With programLine
    // false the terminal settings stay as found.
    explicit Sender(const std::string& path, bool programLine = true)
        : fd_(open(path.c_str(), O_RDWR | O_NOCTTY)) {
        EXPECT_GE(fd_, 0) << path;
        if (programLine) {
            termios settings{};
            EXPECT_EQ(tcgetattr(fd_, &settings), 0);
            cfmakeraw(&settings);
            cfsetspeed(&settings, B9600);
            settings.c_cflag |= CLOCAL | CREAD | HUPCL;
            EXPECT_EQ(tcsetattr(fd_, TCSANOW, &settings), 0);
        }
    }
    ~Sender() { close(fd_); }

    // The pacing is part of what is being sent, so the writer waits out `lead` before the
    // first byte and `gap` after each.
    void send(const std::vector<std::uint8_t>& bytes, std::chrono::microseconds gap,
              std::chrono::microseconds lead = {}) {
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        waitUntil(next, lead);
        for (const std::uint8_t byte : bytes) {
            EXPECT_EQ(write(fd_, &byte, 1), 1);
            waitUntil(next, gap);
        }
    }

    // Writes without waiting until the line takes no more; false if it took `limit` bytes.
    bool fillUntilFull(std::size_t limit) {
        // Without O_NONBLOCK a full line would block the write forever instead of failing with
        // EAGAIN.
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
        const std::vector<std::uint8_t> block(4096, 0x55);
        for (std::size_t written = 0; written < limit;) {
            const ssize_t count = write(fd_, block.data(), block.size());
            if (count < 0) {
                return errno == EAGAIN;
            }
            // A write may take only part of the block, so the accepted count is added, not the
            // block size.
            written += std::size_t(count);
        }
        return false;
    }

  private:
    static void waitUntil(timespec& next, std::chrono::microseconds step) {
        // Carries whole seconds out of the nanoseconds, which must stay below 1'000'000'000:
        // 950'000'000 plus 100 ms gives one more second and 50'000'000.
        const auto nanos = next.tv_nsec + std::chrono::nanoseconds(step).count();
        next.tv_sec += nanos / 1'000'000'000;
        next.tv_nsec = nanos % 1'000'000'000;
        // clock_nanosleep returns the error rather than setting errno. The target is absolute, so
        // sleeping again after an interruption does not lengthen the wait.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
        }
    }

    int fd_;
};

// Six BCD bytes in the order seconds, minutes, hours, date, month, year: 2024-03-09 14:05:07.
// There is no day of week among them.
const std::vector<std::uint8_t> march9{0x07, 0x05, 0x14, 0x09, 0x03, 0x24};

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Needs a line that has " gap "; the line for byte 1 has none, as no byte precedes it.
double gapOf(const std::string& byteLine) {
    return std::stod(byteLine.substr(byteLine.find(" gap ") + 5));
}

TEST(BoardSim, RecordsADownloadAndReportsItWhenTerminated) {
    BoardSim sim({});
    const std::string device = sim.device();
    ASSERT_TRUE(device.starts_with("/dev/pts/")) << device;
    // The temporary Sender closes the port at the end of this statement.
    Sender(device).send(march9, 100ms);
    ASSERT_TRUE(sim.waitFor("byte 6 "));
    // Asked, it shows the running clock it has just set, with the host's time: the sample
    // advanced by its age, with the day of week of its date, as the firmware sets it.
    sim.signal(SIGUSR1);
    const std::optional<std::string> clock = sim.waitFor("clock ");
    ASSERT_TRUE(clock);
    // The seconds were sent as 07, so a leading 0 leaves the clock room to advance to 09 before it
    // is shown.
    EXPECT_TRUE(clock->starts_with("clock 0")) << *clock;
    EXPECT_NE(clock->find(" 05 14 06 09 03 24 03 time 2024-03-09 14:05:0"), std::string::npos)
        << *clock;
    EXPECT_NE(clock->find(" host "), std::string::npos) << *clock;
    EXPECT_FALSE(clock->ends_with("halted")) << *clock;
    sim.signal(SIGTERM);
    const std::vector<std::string> lines = sim.finish();
    EXPECT_EQ(sim.status(), 0);

    // Three header lines and six byte lines; the indexes below rely on this.
    ASSERT_GE(lines.size(), 9u);
    EXPECT_EQ(lines[1], "line 9600 8N1 raw");
    EXPECT_EQ(lines[2], "control clocal cread hupcl -crtscts -ixoff");
    EXPECT_EQ(lines[3], "byte 1 07 at 0.000000");
    // Wake-up delays shift single gaps, so check the span and that each gap adds up to it.
    double sum = 0;
    for (std::size_t i = 4; i <= 8; ++i) {
        sum += gapOf(lines[i]);
        EXPECT_LT(gapOf(lines[i]), 1.0) << lines[i];
    }
    const double span = std::stod(lines[8].substr(lines[8].find(" at ") + 4));
    // Five gaps and the span are printed in microseconds, each off by less than one, so together
    // they differ by less than six.
    EXPECT_NEAR(sum, span, 0.000006);
    // The nominal span is 0.5 s; half of that allows for a late read of the first byte.
    EXPECT_GT(span, 0.25);
    EXPECT_TRUE(lines[8].starts_with("byte 6 24 at ")) << lines[8];
    EXPECT_TRUE(contains(lines, "download complete"));
    EXPECT_TRUE(
        contains(lines, "registers seconds=07 minutes=05 hours=14 date=09 month=03 year=24"));
    EXPECT_TRUE(contains(lines, "clock set by download 1"));
    EXPECT_EQ(lines.back(), "end");
}

TEST(BoardSim, StaysUpWhileTheSenderReopensAndTheLastCompleteDownloadWins) {
    BoardSim sim({});
    const std::string device = sim.device();
    Sender(device).send({0x00, 0x00, 0x00, 0x01, 0x01, 0x00}, 20ms);
    // Gaps of 2 s: a late read of the byte before cannot bring one under the 1 s gap.
    Sender(device).send(march9, 20ms, 2000ms);
    Sender(device).send({0x07, 0x05}, 20ms, 2000ms);
    // Bytes are numbered across reopenings: 6 + 6 + 2 = 14.
    ASSERT_TRUE(sim.waitFor("byte 14 "));
    sim.signal(SIGTERM);
    const std::vector<std::string> lines = sim.finish();
    EXPECT_EQ(sim.status(), 0);
    for (const char* line :
         {"download 2 bytes 7-12",
          "registers seconds=07 minutes=05 hours=14 date=09 month=03 year=24",
          "download 3 bytes 13-14", "partial download: 2 bytes", "clock set by download 2"}) {
        EXPECT_TRUE(contains(lines, line)) << line;
    }
}

TEST(BoardSim, ReportsTheLineAsTheSenderLeftIt) {
    BoardSim sim({});
    const std::string device = sim.device();
    Sender(device, false).send({0x41}, 0ms);
    ASSERT_TRUE(sim.waitFor("byte 1 41 "));
    sim.signal(SIGTERM);
    const std::vector<std::string> lines = sim.finish();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(lines[1].starts_with("line 38400 8N1 cooked ")) << lines[1];
    EXPECT_TRUE(contains(lines, "partial download: 1 bytes"));
}

TEST(BoardSim, ExitAfterEndsOnceTheLineIsQuiet) {
    BoardSim sim({"--exit-after", "6"});
    Sender(sim.device()).send(march9, 20ms);
    // No signal is sent here, so finish succeeds only if the simulator exits by itself.
    const std::vector<std::string> lines = sim.finish();
    EXPECT_EQ(sim.status(), 0);
    EXPECT_TRUE(contains(lines, "download complete"));
    // The board's clock has counted at least the quiet second since the last byte.
    const auto clock = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("clock 0");
    });
    ASSERT_NE(clock, lines.end());
    const std::string time = " time 2024-03-09 14:05:";
    const std::size_t at = clock->find(time);
    ASSERT_NE(at, std::string::npos) << *clock;
    EXPECT_GE(std::stoi(clock->substr(at + time.size(), 2)), 8) << *clock;
}

TEST(BoardSim, RawSetsTheClockToTheBytesAsReceived) {
    BoardSim sim({"--raw", "--exit-after", "6"});
    Sender(sim.device()).send(march9, 20ms);
    const std::vector<std::string> lines = sim.finish();
    EXPECT_EQ(sim.status(), 0);
    // The seconds are exactly 07 because the bytes are used without adding the sample's age.
    EXPECT_TRUE(contains(lines, "clock set to 2024-03-09 14:05:07 (as received)"));
}

TEST(BoardSim, NeverReadLetsTheLineFillUp) {
    BoardSim sim({"--never-read"});
    const std::string device = sim.device();
    {
        Sender sender(device);
        EXPECT_TRUE(sender.fillUntilFull(1 << 20)) << "nobody reads, so the writer must stall";
    }
    sim.signal(SIGTERM);
    const std::vector<std::string> lines = sim.finish();
    EXPECT_EQ(sim.status(), 0);
    // The five are the device, line, control, unread and end lines; a byte line would make six.
    ASSERT_EQ(lines.size(), 5u) << "no byte was read";
    EXPECT_EQ(lines[1], "line 9600 8N1 raw");
    // How much of it the kernel has moved to the board's side by now varies.
    EXPECT_TRUE(lines[3].starts_with("unread ")) << lines[3];
    EXPECT_EQ(lines[4], "end");
}

TEST(BoardSim, ListensOnAGivenDevice) {
    // Declared before the simulator, so it is destroyed after it and the terminal outlasts the
    // child.
    const korvalin::tools::PseudoTerminal pty;
    BoardSim sim({"--device", pty.path()});
    ASSERT_EQ(sim.device(), pty.path());
    const std::uint8_t byte = 0x59;
    ASSERT_EQ(write(pty.master(), &byte, 1), 1);
    ASSERT_TRUE(sim.waitFor("byte 1 59 "));
    sim.signal(SIGTERM);
    const std::vector<std::string> lines = sim.finish();
    EXPECT_EQ(sim.status(), 0);
    EXPECT_EQ(lines[1], "line 9600 8N1 raw") << "the board programs its own port";
}

class StopSignal : public testing::TestWithParam<int> {};

TEST_P(StopSignal, EndsWithAReport) {
    BoardSim sim({});
    // Waits until the simulator is up. A signal that came before it was handled would kill the
    // process, and SIGTERM would then give status 143 instead of 0.
    ASSERT_FALSE(sim.device().empty());
    sim.signal(GetParam());
    const std::vector<std::string> lines = sim.finish();
    EXPECT_EQ(sim.status(), 0);
    EXPECT_TRUE(contains(lines, "no bytes"));
    EXPECT_EQ(lines.back(), "end");
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal, testing::Values(SIGTERM, SIGINT, SIGHUP));

struct RefusedCase {
    std::vector<std::string> args;
    int status;

    // GoogleTest finds this by argument-dependent lookup and prints the arguments as the
    // parameter's value.
    friend void PrintTo(const RefusedCase& c, std::ostream* out) {
        for (const std::string& arg : c.args) {
            *out << arg << " ";
        }
    }
};

class Refused : public testing::TestWithParam<RefusedCase> {};

TEST_P(Refused, ExitsWithItsOwnStatus) {
    BoardSim sim(GetParam().args);
    const std::vector<std::string> lines = sim.finish();
    EXPECT_EQ(sim.status(), GetParam().status);
    EXPECT_FALSE(contains(lines, "end"));
}

// Status 2 goes with arguments that are unknown, incomplete, malformed or in conflict, and 1 with
// a device that cannot serve: one path does not exist, the other opens but is no terminal.
INSTANTIATE_TEST_SUITE_P(
    Arguments, Refused,
    testing::Values(RefusedCase{{"--bogus"}, 2}, RefusedCase{{"--device"}, 2},
                    RefusedCase{{"--exit-after", "0"}, 2}, RefusedCase{{"--exit-after", "6x"}, 2},
                    RefusedCase{{"--never-read", "--exit-after", "6"}, 2},
                    RefusedCase{{"--device", "/nonexistent/korvalin-board-port"}, 1},
                    RefusedCase{{"--device", "/dev/null"}, 1}));

}  // namespace
