#include "platform/posix/crash_restore.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "pseudo_terminal.h"

namespace korvalin {
namespace {

int restoredTo = -1;

// What was there before: a sanitizer's report, as it were. It ends the process with a status
// of its own once it has seen the restore written.
void reportTheCrash(int signal, siginfo_t* info, void*) {
    char written[16] = {};
    const bool restored =
        read(restoredTo, written, sizeof written) == 8 && std::memcmp(written, "restored", 8) == 0;
    _exit(restored && info != nullptr && info->si_signo == signal ? 42 : 1);
}

// The terminal is put back first, then the crash goes on to the handler found in place.
TEST(CrashRestoreDeathTest, PutsTheTerminalBackThenPassesTheCrashOn) {
    for (const int crash : {SIGSEGV, SIGABRT}) {
        EXPECT_EXIT(
            {
                int ends[2];
                if (pipe2(ends, O_NONBLOCK) != 0)
                    _exit(2);
                restoredTo = ends[0];
                struct sigaction before {};
                before.sa_sigaction = reportTheCrash;
                before.sa_flags = SA_SIGINFO;
                sigemptyset(&before.sa_mask);
                sigaction(crash, &before, nullptr);
                armCrashRestore(ends[1], termios{}, "restored");
                raise(crash);
                _exit(3);
            },
            testing::ExitedWithCode(42), "")
            << strsignal(crash);
    }
}

// With nothing before it, the crash ends the program as the signal would.
TEST(CrashRestoreDeathTest, EndsByTheSignalWhenNothingWasThereBefore) {
    EXPECT_EXIT(
        {
            signal(SIGSEGV, SIG_DFL);
            armCrashRestore(STDERR_FILENO, termios{}, "");
            raise(SIGSEGV);
            _exit(3);
        },
        testing::KilledBySignal(SIGSEGV), "");
}

// A crash gives the port's exclusive mode back, with the terminal armed or not: the tty outlives
// the program while another process holds it open, as the test does here. The terminal armed
// is a pseudo-terminal of the test's own, so that no real one is put into the zeroed modes.
TEST(CrashRestore, GivesThePortsExclusiveModeBack) {
    for (const bool terminalArmed : {false, true}) {
        SCOPED_TRACE(terminalArmed ? "terminal armed too" : "the port alone");
        tools::PseudoTerminal port;
        tools::PseudoTerminal terminal;
        ASSERT_EQ(ioctl(port.slave(), TIOCEXCL, nullptr), 0);
        const pid_t child = fork();
        if (child == 0) {
            signal(SIGABRT, SIG_DFL);
            armCrashPortRelease(port.slave());
            if (terminalArmed)
                armCrashRestore(terminal.slave(), termios{}, "");
            raise(SIGABRT);
            _exit(3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT);
        int exclusive = 1;
        ASSERT_EQ(ioctl(port.slave(), TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive, 0);
    }
}

}  // namespace
}  // namespace korvalin
