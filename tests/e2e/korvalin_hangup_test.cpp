// A terminal that goes away under korvalin when korvalin does not lead its session, so no
// SIGHUP reaches it: it must still end instead of waking at once on every wait.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "board_simulator.h"
#include "terminal_session.h"

namespace korvalin::e2e {
namespace {

TEST(KorvalinHangup, EndsWhenItsTerminalGoesAwayWithoutASignal) {
    HeldPort port;
    int screen = -1;
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    int started[2];
    ASSERT_EQ(pipe(started), 0);
    const pid_t leader = forkpty(&screen, nullptr, nullptr, &size);
    ASSERT_GE(leader, 0);
    if (leader == 0) {
        // The session leader stays behind and takes the hang-up's signal; korvalin is its
        // child in the same session.
        close(started[0]);
        const pid_t child = fork();
        if (child == 0) {
            setenv("KORVALIN_COM1", port.devicePath().c_str(), 1);
            unsetenv("KORVALIN_COM2");
            setenv("TERM", "xterm-256color", 1);
            execl(korvalinPath().c_str(), "korvalin", static_cast<char*>(nullptr));
            _exit(127);
        }
        (void)!write(started[1], &child, sizeof child);
        signal(SIGHUP, SIG_IGN);
        int status = 0;
        waitpid(child, &status, 0);
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    close(started[1]);
    pid_t korvalin = -1;
    ASSERT_EQ(read(started[0], &korvalin, sizeof korvalin), static_cast<ssize_t>(sizeof korvalin));
    close(started[0]);

    // Wait for the first frame, then take the terminal away.
    std::string shown;
    char buffer[4096];
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (shown.find("Press the spacebar") == std::string::npos &&
           std::chrono::steady_clock::now() < giveUp) {
        const ssize_t count = read(screen, buffer, sizeof buffer);
        if (count <= 0)
            break;
        shown.append(buffer, static_cast<std::size_t>(count));
    }
    ASSERT_NE(shown.find("Press the spacebar"), std::string::npos) << shown;
    close(screen);

    const int leaderHandle = static_cast<int>(syscall(SYS_pidfd_open, leader, 0));
    ASSERT_GE(leaderHandle, 0);
    pollfd ending{leaderHandle, POLLIN, 0};
    const bool ended = poll(&ending, 1, 10'000) == 1;
    close(leaderHandle);
    int status = 0;
    if (!ended) {
        kill(korvalin, SIGKILL);
        kill(leader, SIGKILL);
        waitpid(leader, &status, 0);
        FAIL() << "korvalin kept running after its terminal went away";
    }
    waitpid(leader, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGHUP);
}

}  // namespace
}  // namespace korvalin::e2e
