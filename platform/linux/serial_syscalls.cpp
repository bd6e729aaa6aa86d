/*
 * Passes each serial port request straight to the kernel and turns the C convention of -1 plus
 * errno into a single negative return value, so callers compare with -EIO or -EAGAIN and never
 * read errno. The object behind it has no fields, and one instance serves the whole program. Drain
 * is the exception to plain forwarding: it borrows the process's SIGALRM and real-time timer for
 * its duration, then puts the signal's action and mask back.
 */
#include "platform/linux/serial_syscalls.h"

#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <vector>

#include "platform/linux/data_files.h"

namespace korvalin {
namespace {

// Must wrap the call directly, since another library call in between could overwrite errno. A
// failed open of a missing path gives -1 with ENOENT and comes out as -ENOENT.
long result(long value) {
    return value < 0 ? -errno : value;
}

// How often a drain in progress looks at its deadline.
constexpr suseconds_t drainSliceMicroseconds = 20'000;

volatile std::sig_atomic_t drainAlarms = 0;

// A handler has to exist: an ignored signal would not interrupt tcdrain, and SIGALRM's default
// action would end the process.
void noteDrainAlarm(int) {
    drainAlarms = drainAlarms + 1;
}

// tcdrain has no limit of its own. A repeating timer's signal breaks its wait off each slice
// (the handler is installed without SA_RESTART), so the deadline is checked in between; a
// signal that comes just before tcdrain starts waiting is followed by the next one.
class DrainTimer {
  public:
    DrainTimer() {
        struct sigaction action {};
        action.sa_handler = noteDrainAlarm;
        sigemptyset(&action.sa_mask);
        sigaction(SIGALRM, &action, &previousAction_);
        sigset_t alarm;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        // Unblocked only once the handler is in place, and the whole earlier mask is kept for the
        // destructor.
        sigprocmask(SIG_UNBLOCK, &alarm, &previousMask_);
        const itimerval slice{{0, drainSliceMicroseconds}, {0, drainSliceMicroseconds}};
        setitimer(ITIMER_REAL, &slice, nullptr);
    }
    ~DrainTimer() {
        // Blocked first, so a signal raised before the timer stopped is taken here and not
        // by the action put back after.
        sigset_t alarm;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        sigprocmask(SIG_BLOCK, &alarm, nullptr);
        const itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        const timespec noWait{};
        // With a zero timeout this takes a pending alarm without waiting and ends when none is
        // left. The mask goes back last, so no alarm of this timer reaches the earlier action.
        while (sigtimedwait(&alarm, nullptr, &noWait) == SIGALRM) {
        }
        sigaction(SIGALRM, &previousAction_, nullptr);
        sigprocmask(SIG_SETMASK, &previousMask_, nullptr);
    }
    DrainTimer(const DrainTimer&) = delete;
    DrainTimer& operator=(const DrainTimer&) = delete;

  private:
    struct sigaction previousAction_ {};
    sigset_t previousMask_{};
};

class SystemSerialSyscalls final : public SerialSyscalls {
  public:
    int open(const std::string& path, int flags) override {
        return static_cast<int>(result(::open(path.c_str(), flags)));
    }
    int close(int fd) override { return static_cast<int>(result(::close(fd))); }
    int fstat(int fd, struct stat& info) override {
        return static_cast<int>(result(::fstat(fd, &info)));
    }
    int stat(const std::string& path, struct stat& info) override {
        return static_cast<int>(result(::stat(path.c_str(), &info)));
    }
    std::optional<std::string> resolvedPath(const std::string& path) override {
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved) == nullptr) {
            return std::nullopt;
        }
        return std::string(resolved);
    }
    int ioctl(int fd, unsigned long request, void* argument) override {
        return static_cast<int>(result(::ioctl(fd, request, argument)));
    }
    int tcgetattr(int fd, termios& settings) override {
        return static_cast<int>(result(::tcgetattr(fd, &settings)));
    }
    int tcsetattr(int fd, int when, const termios& settings) override {
        return static_cast<int>(result(::tcsetattr(fd, when, &settings)));
    }
    int tcflush(int fd, int queue) override {
        return static_cast<int>(result(::tcflush(fd, queue)));
    }
    // The deadline is looked at only after an interrupted wait, so the limit is rounded up to a
    // slice: with 50 ms, the alarms near 20 and 40 ms go round again and the one near 60 ms
    // returns -ETIMEDOUT.
    int drain(int fd, int timeoutMs) override {
        const long long deadline = monotonicMs() + timeoutMs;
        const DrainTimer timer;
        for (;;) {
            if (::tcdrain(fd) == 0) {
                return 0;
            }
            if (errno != EINTR) {
                return -errno;
            }
            if (monotonicMs() >= deadline) {
                return -ETIMEDOUT;
            }
        }
    }
    long write(int fd, const void* bytes, std::size_t count) override {
        return result(::write(fd, bytes, count));
    }
    int poll(int fd, short events, int timeoutMs) override {
        pollfd entry{fd, events, 0};
        const int ready = static_cast<int>(result(::poll(&entry, 1, timeoutMs)));
        // Gives the ready events as a positive mask, 0 on timeout or a negative errno. POLLERR and
        // POLLHUP can appear without being asked for.
        return ready > 0 ? entry.revents : ready;
    }
    int flock(int fd, int operation) override {
        return static_cast<int>(result(::flock(fd, operation)));
    }
    std::optional<std::string> readDataFile(const std::string& path, std::size_t limit) override {
        // The qualifier is needed: unqualified, the name would find this member and call itself.
        return korvalin::readDataFile(path, limit);
    }
    bool processExists(int pid) override {
        // Signal 0 only checks the target. EPERM means the process exists under another user, and
        // the guard keeps out 0 and negative numbers, which address process groups.
        return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
    }
    std::optional<std::string> groupName(gid_t group) override {
        std::vector<char> buffer(16384);
        struct group entry {};
        struct group* found = nullptr;
        if (getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) != 0 ||
            found == nullptr) {
            return std::nullopt;
        }
        // The name points into the local buffer, so it is copied before that goes away.
        return std::string(entry.gr_name);
    }
    long long monotonicMs() override {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    }
    void sleepMs(int ms) override {
        timespec pause{ms / 1000, static_cast<long>(ms % 1000) * 1000000};
        // An interrupted sleep leaves the remaining time in the same variable, so the loop resumes
        // rather than starting over.
        while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
        }
    }
};

}  // namespace

SerialSyscalls& systemSerialSyscalls() {
    static SystemSerialSyscalls calls;
    return calls;
}

}  // namespace korvalin
