#include "platform/posix/posix_serial_host.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "platform/posix/crash_restore.h"
#include "platform/posix/posix_port_wait.h"
#include "platform/posix/serial_syscalls.h"
#include "platform/posix/tty_rules.h"
#include "platform/serial_timing.h"

namespace korvalin {
namespace {

// How often a drain looks whether the bytes have left.
constexpr int drainPollMs = 10;

bool noModemLines(int result) {
    return result == -ENOTTY || result == -EINVAL;
}

speed_t speedCode(std::uint16_t speed) {
    switch (speed) {
        case 75:
            return B75;
        case 110:
            return B110;
        case 150:
            return B150;
        case 300:
            return B300;
        case 600:
            return B600;
        case 1200:
            return B1200;
        case 1800:
            return B1800;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        default:
            raiseError(error::badFileName);
    }
}

tcflag_t sizeFlag(std::uint16_t dataBits) {
    switch (dataBits) {
        case 5:
            return CS5;
        case 6:
            return CS6;
        case 7:
            return CS7;
        default:
            return CS8;
    }
}

// The terminal this program runs in: its controlling terminal, /dev/tty included (the kernel
// tells it apart: a terminal gives its session only to the processes it controls), or the
// terminal on standard input or output. Bytes sent there would land on the user's own screen.
bool isOwnTerminal(SerialSyscalls& calls, const TtyRules& rules, int fd, const struct stat& port) {
    if (calls.tcgetsid(fd) >= 0) {
        return true;
    }
    for (const int standard : {0, 1}) {
        struct stat info {};
        if (calls.fstat(standard, info) == 0 && S_ISCHR(info.st_mode) &&
            rules.sameTerminal(info, port)) {
            return true;
        }
    }
    return false;
}

// What a failed open says about the device.
PortCause openFailureCause(int failure) {
    switch (failure) {
        case -ENOENT:
        case -ENXIO:
        case -ENODEV:
        case -ENOTDIR:
            return PortCause::noSuchDevice;
        case -EIO:
            return PortCause::noUart;
        case -EACCES:
        case -EPERM:
            return PortCause::permissionDenied;
        case -EBUSY:
            return PortCause::inUse;
        default:
            return PortCause::notSerialPort;
    }
}

// The UUCP lock korvalin holds the port by for the older programs: the file made, empty when
// none, and what the user is told after the end when none could be made.
struct PortLock {
    std::string file;
    std::optional<PortProblem> note;
};

// The lock's contents in the HDB form the older programs read: the process number as ten
// characters, right-aligned, and a line end.
std::string lockText(int pid) {
    std::string number = std::to_string(pid);
    return std::string(number.size() < 10 ? 10 - number.size() : 0, ' ') + number + "\n";
}

// Makes the port's lock file, never through a link nor over another file. A lock left by a
// process that has gone, or that is no lock at all, is removed and made again; one that a live
// process made meanwhile is its holder's. A lock that cannot be made holds off nobody, so the
// port is used all the same and the user told; where there is no lock folder at all, no
// program looks for one.
struct LockOutcome {
    PortLock lock;
    std::optional<int> holder;
};
LockOutcome makeLock(SerialSyscalls& calls, const TtyRules& rules, const std::string& path,
                     const std::string& device) {
    const std::optional<std::string> file = rules.lockFileOf(calls, path);
    if (!file) {
        return {};
    }
    const auto noted = [&](PortCause cause) {
        PortProblem problem;
        problem.device = device;
        problem.cause = cause;
        problem.lockFile = *file;
        return LockOutcome{{"", problem}, std::nullopt};
    };
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = calls.create(
            *file, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644);
        if (fd >= 0) {
            // The mask of the user's files must not keep the lock from the others' eyes.
            calls.fchmod(fd, 0644);
            const std::string text = lockText(calls.processId());
            const bool written =
                calls.write(fd, text.data(), text.size()) == static_cast<long>(text.size());
            if (calls.close(fd) < 0 || !written) {
                calls.unlink(*file);
                return noted(PortCause::lockNotMade);
            }
            return {{*file, std::nullopt}, std::nullopt};
        }
        if (fd == -ENOENT) {
            return {};
        }
        if (fd != -EEXIST) {
            return noted(PortCause::lockNotMade);
        }
        if (const std::optional<int> holder = rules.lockHolder(calls, path)) {
            return {{}, holder};
        }
        if (const int removed = calls.unlink(*file); removed < 0 && removed != -ENOENT) {
            return noted(PortCause::staleLockKept);
        }
    }
    return noted(PortCause::staleLockKept);
}

class PosixSerialDevice final : public SerialDevice {
  public:
    PosixSerialDevice(SerialSyscalls& calls, PortWait& wait, const TtyRules& rules, int fd,
                      PortFailures failures, PortLock lock)
        : calls_(calls),
          wait_(wait),
          rules_(rules),
          fd_(fd),
          failures_(std::move(failures)),
          lock_(std::move(lock)) {}
    ~PosixSerialDevice() override {
        if (fd_ >= 0) {
            giveBack();
        }
    }

    void programLine(const LineFormat& format) override {
        termios settings{};
        if (calls_.tcgetattr(fd_, settings) < 0) {
            failures_.raise(PortCause::noUart, error::deviceUnavailable);
        }
        const std::optional<tcflag_t> parity = rules_.parityFlags(format.parity);
        if (!parity) {
            raiseError(error::badFileName);
        }
        // The driver keeps whatever the last program left, so every setting is made here: no
        // processing of the bytes either way, and no flow control.
        settings.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                              IXOFF | IXANY | INPCK);
        settings.c_oflag &= ~OPOST;
        settings.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        settings.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | rules_.clearedLineFlags());
        settings.c_cflag |= sizeFlag(format.dataBits) | *parity | CLOCAL | CREAD | HUPCL;
        if (format.stopBits != StopBits::one) {
            settings.c_cflag |= CSTOPB;  // with 5 data bits the UART makes it 1.5
        }
        settings.c_cc[VMIN] = 0;
        settings.c_cc[VTIME] = 0;
        cfsetispeed(&settings, speedCode(format.speed));
        cfsetospeed(&settings, speedCode(format.speed));
        if (calls_.tcsetattr(fd_, TCSANOW, settings) < 0) {
            failures_.raise(PortCause::noUart, error::deviceUnavailable);
        }
        calls_.tcflush(fd_, TCIFLUSH);
        speed_ = format.speed;
    }

    std::optional<PortProblem> raiseControlLines() override {
        int lines = TIOCM_DTR | TIOCM_RTS;
        const int result = calls_.ioctl(fd_, TIOCMBIS, &lines);
        if (result < 0 && !noModemLines(result)) {
            failures_.raise(PortCause::noUart, error::deviceUnavailable);
        }
        return lock_.note;
    }

    bool awaitLines(unsigned lines, int timeoutMs) override {
        const int wanted = ((lines & modemLine::dcd) ? TIOCM_CAR : 0) |
                           ((lines & modemLine::cts) ? TIOCM_CTS : 0) |
                           ((lines & modemLine::dsr) ? TIOCM_DSR : 0);
        const PortClock clock{[this] { return wait_.monotonicMs(); },
                              [this](int ms) {
                                  if (wait_.awaitPort(-1, 0, ms) == PortWait::Outcome::ending) {
                                      throw TerminationRequested{wait_.endingReason()};
                                  }
                              }};
        return pollUntilReady(clock, timeoutMs, [&] {
            int status = 0;
            // A port that does not report its lines has them all up.
            return calls_.ioctl(fd_, TIOCMGET, &status) < 0 || (status & wanted) == wanted;
        });
    }

    // A byte the line does not take yet waits in the program's one wait; when the program is
    // asked to end meanwhile, it is abandoned at once and never sent.
    void write(std::span<const std::uint8_t> bytes) override {
        long long deadline = wait_.monotonicMs() + writeStallLimitMs;
        while (!bytes.empty()) {
            const long written = calls_.write(fd_, bytes.data(), bytes.size());
            if (written > 0) {
                bytes = bytes.subspan(static_cast<std::size_t>(written));
                handedOver_ += static_cast<int>(written);
                deadline = wait_.monotonicMs() + writeStallLimitMs;
                continue;
            }
            if (written == -EINTR) {
                continue;
            }
            // An adapter unplugged while open answers EIO or ENODEV from here on.
            if (written != -EAGAIN && written != 0) {
                failures_.raise(PortCause::adapterGone, error::deviceUnavailable);
            }
            const long long left = deadline - wait_.monotonicMs();
            if (left <= 0) {
                discardOutput();
                failures_.raise(PortCause::lineStopped, error::deviceTimeout);
            }
            if (wait_.awaitPort(fd_, POLLOUT, static_cast<int>(left)) ==
                PortWait::Outcome::ending) {
                discardOutput();
                throw TerminationRequested{wait_.endingReason()};
            }
        }
    }

    void waitUntilSent() override {
        switch (drain()) {
            case Drained::done:
                return;
            case Drained::cutShort:
                throw TerminationRequested{wait_.endingReason()};
            case Drained::boundExpired:
                discardOutput();
                failures_.raise(PortCause::lineStopped, error::deviceTimeout);
        }
    }

    void close() override {
        if (fd_ < 0) {
            return;
        }
        if (giveBack() == Drained::boundExpired) {
            failures_.raise(PortCause::lineStopped, error::deviceTimeout);
        }
    }

  private:
    // Bytes the board would take this late only confuse it; and the close after the failure
    // has nothing left to wait for.
    void discardOutput() {
        calls_.tcflush(fd_, TCOFLUSH);
        handedOver_ = 0;
    }

    // Drains, drops DTR and RTS and releases the port. Bytes still waiting when the drain's
    // bound expired, or when it was cut short because the program is asked to end, are
    // discarded.
    Drained giveBack() {
        const Drained drained = drain();
        int lines = TIOCM_DTR | TIOCM_RTS;
        calls_.ioctl(fd_, TIOCMBIC, &lines);
        // What is still on its way out belongs to the board; only a stuck line loses it.
        calls_.tcflush(fd_, drained == Drained::done ? TCIFLUSH : TCIOFLUSH);
        disarmCrashPortRelease();
        calls_.ioctl(fd_, TIOCNXCL, nullptr);
        calls_.flock(fd_, LOCK_UN);
        calls_.close(fd_);
        fd_ = -1;
        if (!lock_.file.empty()) {
            calls_.unlink(lock_.file);
        }
        return drained;
    }

    // The driver's queue, and the transmitter where the driver tells. A port that cannot
    // answer any more (gone) has nothing left to send.
    OutputState output() {
        int queued = 0;
        if (calls_.ioctl(fd_, TIOCOUTQ, &queued) < 0) {
            return {true, true};
        }
        if (queued > 0) {
            return {false, false};
        }
        return {true, rules_.transmitterEmpty(calls_, fd_)};
    }

    // Waits, within the bound, until every written byte has left. The last characters are
    // left to go on their own when the program is asked to end.
    Drained drain() {
        bool ending = false;
        const PortClock clock{[this] { return wait_.monotonicMs(); },
                              [this, &ending](int ms) {
                                  ending = wait_.awaitPort(-1, 0, ms) == PortWait::Outcome::ending;
                              }};
        const Drained drained = drainBy(
            clock, wait_.monotonicMs() + drainLimitMs, drainPollMs, handedOver_, speed_,
            [this] { return output(); }, [&ending] { return ending; });
        if (drained == Drained::done) {
            handedOver_ = 0;
        }
        return drained;
    }

    SerialSyscalls& calls_;
    PortWait& wait_;
    const TtyRules& rules_;
    int fd_;
    PortFailures failures_;
    PortLock lock_;
    std::uint16_t speed_ = 0;  // 0 until the line is programmed
    int handedOver_ = 0;       // bytes written since the last drain that ended
};

}  // namespace

PosixSerialHost::PosixSerialHost(SerialSyscalls& calls, PortWait& wait, const TtyRules& rules,
                                 SerialPortNames paths)
    : calls_(calls), wait_(wait), rules_(rules), paths_(std::move(paths)) {}

std::unique_ptr<SerialDevice> PosixSerialHost::claimPort(int port) {
    const std::string path = deviceName(port);
    const PortFailures failures{path};
    const int fd = calls_.open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const PortCause cause = openFailureCause(fd);
        if (cause == PortCause::permissionDenied) {
            failures.raise(cause, error::permissionDenied, [&](PortProblem& problem) {
                struct stat info {};
                if (calls_.stat(path, info) == 0) {
                    problem.group = calls_.groupName(info.st_gid).value_or("");
                }
            });
        }
        failures.raise(cause, error::deviceUnavailable);
    }
    const auto refuse = [&](PortCause cause) {
        calls_.close(fd);
        failures.raise(cause, error::deviceUnavailable);
    };
    struct stat info {};
    if (calls_.fstat(fd, info) < 0 || !S_ISCHR(info.st_mode) ||
        rules_.isPseudoTerminalMaster(calls_, info)) {
        refuse(PortCause::notSerialPort);
    }
    if (rules_.isSystemConsole(calls_, info)) {
        refuse(PortCause::systemConsole);
    }
    if (isOwnTerminal(calls_, rules_, fd, info)) {
        refuse(PortCause::ownTerminal);
    }
    // Presence: a serial node with no UART behind it opens, then answers EIO. The UART type
    // the driver reports proves nothing: USB adapters all report none.
    termios settings{};
    if (const int answer = calls_.tcgetattr(fd, settings); answer < 0) {
        refuse(answer == -EIO ? PortCause::noUart : PortCause::notSerialPort);
    }
    const auto heldBy = [&](std::optional<int> holder) {
        calls_.close(fd);
        failures.raise(PortCause::inUse, error::deviceUnavailable, [&](PortProblem& problem) {
            if (holder) {
                problem.holderPid = *holder;
                problem.holderName = rules_.programOf(calls_, *holder);
            }
        });
    };
    if (const std::optional<int> holder = rules_.lockHolder(calls_, path)) {
        heldBy(holder);
    }
    if (calls_.flock(fd, LOCK_EX | LOCK_NB) < 0) {
        heldBy(rules_.flockHolder(calls_, info));
    }
    // A program that has the port open without any lock would mix its bytes with the board's.
    if (const std::vector<int> openers = rules_.otherOpeners(calls_, info); !openers.empty()) {
        calls_.flock(fd, LOCK_UN);
        calls_.close(fd);
        failures.raise(PortCause::inUse, error::deviceUnavailable, [&](PortProblem& problem) {
            for (const int pid : openers) {
                problem.openers.push_back({pid, rules_.programOf(calls_, pid)});
            }
        });
    }
    if (calls_.ioctl(fd, TIOCEXCL, nullptr) < 0) {
        calls_.flock(fd, LOCK_UN);
        refuse(PortCause::inUse);
    }
    LockOutcome lock = makeLock(calls_, rules_, path, failures.device);
    if (lock.holder) {
        calls_.ioctl(fd, TIOCNXCL, nullptr);
        calls_.flock(fd, LOCK_UN);
        heldBy(lock.holder);
    }
    armCrashPortRelease(fd);
    return std::make_unique<PosixSerialDevice>(calls_, wait_, rules_, fd, failures,
                                               std::move(lock.lock));
}

std::unique_ptr<SerialHost> makePosixSerialHost(const std::string& portOption, PortWait& wait,
                                                const TtyRules& rules) {
    return std::make_unique<PosixSerialHost>(
        systemSerialSyscalls(), wait, rules,
        serialPortNamesFrom(
            standardSerialPorts, [](const char* name) { return std::getenv(name); }, portOption));
}

}  // namespace korvalin
