#include "platform/posix/generic_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string_view>

#include "platform/posix/serial_syscalls.h"

namespace korvalin {
namespace {

// Far more than the clock is slewed by in a frame, far less than a step anyone makes.
constexpr double smallestStep = 0.01;

double seconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

ClockComparison::Readings systemReadings() {
    return {seconds(CLOCK_REALTIME), seconds(CLOCK_MONOTONIC)};
}

}  // namespace

ClockComparison::ClockComparison(Readings (*now)()) : now_(now) {
    const Readings first = now_();
    offset_ = first.timeOfDay - first.monotonic;
}

// A step shows as a jump in time of day minus monotonic time: a clock set an hour ahead raises the
// difference by 3600, one set back a minute lowers it by 60. fabs makes both count.
bool ClockComparison::stepped() {
    const Readings readings = now_();
    const double offset = readings.timeOfDay - readings.monotonic;
    const bool moved = std::fabs(offset - offset_) >= smallestStep;
    // Kept even when no step was seen. A slew of 0.002 s a look stays under the limit each time;
    // measured from the first offset, it would add up to 0.012 by the sixth look and pass for a
    // step.
    offset_ = offset;
    return moved;
}

int pollWithPselect(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask) {
    fd_set readable;
    fd_set writable;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    int highest = -1;
    for (nfds_t i = 0; i < count; ++i) {
        // FD_SET at or past FD_SETSIZE would write outside the set, so one such descriptor, or a
        // negative one, fails the whole call before any waiting.
        if (fds[i].fd < 0 || fds[i].fd >= FD_SETSIZE) {
            errno = EINVAL;
            return -1;
        }
        if ((fds[i].events & POLLIN) != 0) {
            FD_SET(fds[i].fd, &readable);
        }
        if ((fds[i].events & POLLOUT) != 0) {
            FD_SET(fds[i].fd, &writable);
        }
        // pselect wants the highest descriptor plus one. With no entries this stays -1, the
        // argument becomes 0, and the call simply waits for the time or a signal.
        highest = fds[i].fd > highest ? fds[i].fd : highest;
    }
    const int ready = pselect(highest + 1, &readable, &writable, nullptr, timeout, mask);
    if (ready <= 0) {
        // After a timeout or an error the revents fields are as the caller left them, so they must
        // be cleared beforehand.
        return ready;
    }
    // What is ready, as poll tells it: a terminal that hung up as such, not only as readable.
    return poll(fds, count, 0);
}

WaitMeans genericWaitMeans() {
    // The signals beyond POSIX's that end the program by default on every system that has them
    // (the BSDs, macOS, Solaris); not SIGPWR, which some systems ignore by default.
    std::vector<int> moreEndingSignals;
#ifdef SIGEMT
    moreEndingSignals.push_back(SIGEMT);
#endif
#ifdef SIGLOST
    moreEndingSignals.push_back(SIGLOST);
#endif
    return {std::move(moreEndingSignals), pollWithPselect,
            std::make_unique<ClockComparison>(systemReadings)};
}

const HostTexts& genericHostTexts() {
    static const HostTexts texts{
        "/dev/cu.usbserial-1410",
        "                     /dev/cu.usbserial-1410, /dev/ttyU0 or /dev/ttyUSB0\n",
        "/dev/ttyS0",
        "  128+N  ended by signal N: 129 SIGHUP, 130 SIGINT, 131 SIGQUIT, 143 SIGTERM\n",
        "check the cable and that the adapter's driver is loaded",
        "No board at hand? Start korvalin-board-sim and give korvalin --port with the\n"
        "device it prints. Full manual: the korvalin(1) manual page.\n",
    };
    return texts;
}

namespace {

std::string reopenThroughDevFd(int fd) {
    return "/dev/fd/" + std::to_string(fd);
}

// A file no other program can open: made and unlinked at once by tmpfile.
int temporaryFile() {
    std::FILE* file = std::tmpfile();
    if (file == nullptr) {
        return -1;
    }
    // The duplicate keeps the unlinked file alive once fclose has closed the stream's own
    // descriptor, and it does not survive an exec.
    const int kept = fcntl(fileno(file), F_DUPFD_CLOEXEC, 0);
    // fclose may change errno, and the caller needs the reason that fcntl failed.
    const int failure = errno;
    std::fclose(file);
    errno = failure;
    return kept;
}

bool sameDeviceAs(SerialSyscalls& calls, const char* path, const struct stat& node) {
    struct stat named {};
    // st_rdev identifies a device only on a device node, hence the S_ISCHR test. A path that is
    // missing matches nothing.
    return calls.stat(path, named) == 0 && S_ISCHR(named.st_mode) && named.st_rdev == node.st_rdev;
}

class GenericTtyRules final : public TtyRules {
  public:
    bool isPseudoTerminalMaster(SerialSyscalls& calls, const struct stat& node) const override {
        return sameDeviceAs(calls, "/dev/ptmx", node);
    }
    bool isSystemConsole(SerialSyscalls& calls, const struct stat& node) const override {
        return sameDeviceAs(calls, "/dev/console", node);
    }
    bool sameTerminal(const struct stat& a, const struct stat& b) const override {
        return (a.st_dev == b.st_dev && a.st_ino == b.st_ino) || a.st_rdev == b.st_rdev;
    }
    std::optional<int> lockHolder(SerialSyscalls&, const std::string&) const override {
        return std::nullopt;
    }
    std::optional<int> flockHolder(SerialSyscalls&, const struct stat&) const override {
        return std::nullopt;
    }
    // Each system keeps its lock files in a place and a form of its own, and POSIX names none:
    // a lock made in a guessed place would hold off no program.
    std::optional<std::string> lockFileOf(SerialSyscalls&, const std::string&) const override {
        return std::nullopt;
    }
    std::vector<int> otherOpeners(SerialSyscalls&, const struct stat&) const override { return {}; }
    std::string programOf(SerialSyscalls&, int) const override { return {}; }
    std::optional<tcflag_t> parityFlags(Parity parity) const override {
        switch (parity) {
            case Parity::none:
                return 0;
            case Parity::odd:
                return PARENB | PARODD;
            case Parity::even:
                return PARENB;
            case Parity::mark:
            case Parity::space:
                break;
        }
        return std::nullopt;
    }
    tcflag_t clearedLineFlags() const override { return 0; }
    // POSIX gives no way to ask.
    bool transmitterEmpty(SerialSyscalls&, int) const override { return false; }
};

// Compared as prefixes: ttyU takes in both ttyU0 and ttyUSB0, while ttyS0 matches none.
constexpr std::string_view portNames[] = {"cu.", "ttyU", "ttyACM"};

}  // namespace

DescriptorMeans genericDescriptorMeans() {
    return {reopenThroughDevFd, temporaryFile};
}

const TtyRules& genericTtyRules() {
    static const GenericTtyRules rules;
    return rules;
}

std::vector<FoundPort> findPortsByName(const std::string& dev) {
    std::vector<FoundPort> found;
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(opendir(dev.c_str()), closedir);
    if (!folder) {
        return found;
    }
    while (const dirent* entry = readdir(folder.get())) {
        const std::string_view name = entry->d_name;
        if (std::any_of(std::begin(portNames), std::end(portNames),
                        [&](std::string_view prefix) { return name.starts_with(prefix); })) {
            FoundPort port;
            port.device = dev + "/" + std::string(name);
            found.push_back(std::move(port));
        }
    }
    // readdir promises no order. Names compare character by character, so ttyUSB10 comes before
    // ttyUSB2.
    std::sort(found.begin(), found.end(),
              [](const FoundPort& a, const FoundPort& b) { return a.device < b.device; });
    return found;
}

}  // namespace korvalin
