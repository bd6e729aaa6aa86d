// Shared pieces of the korvalin end-to-end tests: how a run is started, the screen states
// they wait for, and what "the terminal was given back" means.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "board_simulator.h"
#include "posix_util.h"
#include "screen_checks.h"
#include "temporary_directory.h"
#include "terminal_session.h"

namespace korvalin::e2e {

using namespace std::chrono_literals;

// Generous: the tests run in parallel and under the sanitizers.
constexpr Timeout kStartDeadline = 10s;
// The whole download is seven 0.4 s pauses.
constexpr Timeout kDownloadDeadline = 15s;

inline const std::string kTitle = "The current time and date is:-";
inline const std::string kPrompt = "Press the spacebar to download to the DS1307";
inline const std::string kCompletion = "  Current Time and Date downloaded";
inline const std::string kHitAnyKey = "Hit any key to return to system";
inline const std::string kYearFailure =
    "Illegal function call in module KORVALIN at address 0E6B:02E8";
inline const std::string kNoPort = "Device unavailable in module KORVALIN at address 0E6B:0031";

// A korvalin run on `port` with its clock starting at `startsAt`, running or standing still.
// The tests give the space bar sooner than a board that resets could start, and need no time
// for it to: no settle time.
inline SessionOptions korvalinOn(const std::string& port,
                                 const std::string& startsAt = "2024-03-09 14:05:07",
                                 bool running = true) {
    SessionOptions options{.argv = {korvalinPath(), "--settle", "0"}};
    options.environment["KORVALIN_COM1"] = port;
    options.fakeTime(startsAt, running);
    return options;
}

inline bool promptShown(const TerminalSession& session) {
    return session.rows() >= 6 && session.rowText(6).find(kPrompt) != std::string::npos;
}

// The first frame is drawn: the title, both rows and the prompt.
inline bool waitForFirstFrame(TerminalSession& session) {
    return session.waitFor([&] { return promptShown(session); }, kStartDeadline);
}

// The prompt throws away keys typed during its short pause, whose end a test cannot see: the
// key is offered again until one is taken. The exit status, or nothing at the deadline.
inline std::optional<int> answerPrompt(TerminalSession& session, const std::string& key) {
    const auto deadline = std::chrono::steady_clock::now() + kStartDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
        try {
            session.sendKeys(key);
        } catch (const std::system_error&) {
            // It ended between the last look and this key.
        }
        if (auto status = session.waitForExit(250ms)) {
            return status;
        }
    }
    return std::nullopt;
}

// The "gap G" of each "byte N .. gap G" line of the board's report.
inline std::vector<double> gapsBetweenBytes(const BoardSimulator& board) {
    std::vector<double> gaps;
    for (const auto& line : board.linesStartingWith("byte ")) {
        auto at = line.find(" gap ");
        if (at != std::string::npos) {
            gaps.push_back(std::stod(line.substr(at + 5)));
        }
    }
    return gaps;
}

// The board got all six bytes, each 0.4 s after the one before. The board times each byte
// when its read returns, so on a loaded machine a late read shortens the gap after it; the
// exact pacing is the benchmark's to show.
// Each pause runs from the byte before, so a late wake-up only lengthens a gap; the pause's
// own length is tested on simulated time in the unit tests. Here a gap must stay under the
// board's 1 s framing gap, with half a second left for a loaded machine's wake-ups.
inline void expectThePacingHeld(const BoardSimulator& board) {
    const std::vector<double> gaps = gapsBetweenBytes(board);
    EXPECT_EQ(gaps.size(), 5u) << board.dump();
    for (double gap : gaps) {
        EXPECT_GE(gap, 0.38) << board.dump();
        EXPECT_LT(gap, 0.9) << board.dump();
    }
}

// Terminal modes that a run must give back exactly as it found them.
inline void expectModesRestored(const TerminalSession& session) {
    ASSERT_TRUE(session.finalModes().has_value()) << "no modes read after the end";
    const termios& before = session.initialModes();
    const termios& after = *session.finalModes();
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG | IEXTEN),
              before.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
    EXPECT_EQ(after.c_iflag & (ICRNL | IXON), before.c_iflag & (ICRNL | IXON));
    EXPECT_EQ(after.c_oflag & OPOST, before.c_oflag & OPOST);
}

using support::TemporaryDirectory;

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// korvalin built for Linux; else for the generic POSIX host, which knows of a port only what
// POSIX tells (no lock's holder, no sysfs) and takes only POSIX's signals.
inline bool builtForLinux() {
    return std::string_view(KORVALIN_HOST) == "linux";
}

// True when another program could claim the port now, as korvalin claims it: nobody's lock on
// it, and its exclusive mode off (asked, since the tests' own opens, as root, would pass it).
// A process of the test's own (one that setsid put beyond the session's reach, a holder of the
// port): killed at the end, should a failure leave it running. Held by a pidfd, so its number may
// be given to another meanwhile.
class KilledAtTheEnd {
  public:
    explicit KilledAtTheEnd(std::optional<pid_t> pid)
        : handle_(pid ? static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0)) : -1) {}
    ~KilledAtTheEnd() {
        if (handle_.valid()) {
            ::syscall(SYS_pidfd_send_signal, handle_.get(), SIGKILL, nullptr, 0);
        }
    }
    KilledAtTheEnd(const KilledAtTheEnd&) = delete;
    KilledAtTheEnd& operator=(const KilledAtTheEnd&) = delete;

  private:
    FileDescriptor handle_;
};

inline bool portFree(const std::string& device) {
    FileDescriptor fd(::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    int exclusive = 1;
    return fd.valid() && ::ioctl(fd.get(), TIOCGEXCL, &exclusive) == 0 && exclusive == 0 &&
           ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
}

#define KORVALIN_E2E_REQUIRE_PROGRAMS()                               \
    do {                                                              \
        if (::korvalin::e2e::korvalinPath().empty()) {                \
            GTEST_SKIP() << "this build has no korvalin";             \
        }                                                             \
        if (::korvalin::e2e::BoardSimulator::programPath().empty()) { \
            GTEST_SKIP() << "this build has no korvalin-board-sim";   \
        }                                                             \
    } while (false)

}  // namespace korvalin::e2e
