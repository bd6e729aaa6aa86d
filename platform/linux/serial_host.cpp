#include "platform/linux/serial_host.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string_view>

#include "base/errors.h"
#include "platform/linux/data_files.h"
#include "platform/linux/port_wait.h"
#include "platform/linux/serial_syscalls.h"
#include "platform/serial_timing.h"

namespace korvalin {
namespace {

// A stuck port must not hang the end of the program, nor a write.
constexpr int drainLimitMs = 2000;
constexpr int writeStallLimitMs = 2000;
// How often a drain looks whether the bytes have left.
constexpr int drainPollMs = 10;
// Where the older programs leave their UUCP lock files.
constexpr const char* uucpLockFolder = "/run/lock";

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

tcflag_t parityFlags(Parity parity) {
    switch (parity) {
        case Parity::odd:
            return PARENB | PARODD;
        case Parity::even:
            return PARENB;
        case Parity::mark:
            return PARENB | CMSPAR | PARODD;
        case Parity::space:
            return PARENB | CMSPAR;
        case Parity::none:
            break;
    }
    return 0;
}

// How much of each file korvalin reads is worth reading: a lock names one process, a
// program name is at most 16 bytes, and the lists in /proc are bounded so that no file can
// make korvalin grow.
constexpr std::size_t lockFileLimit = 128;
constexpr std::size_t programNameLimit = 64;
constexpr std::size_t consoleListLimit = 64 * 1024;
constexpr std::size_t lockListLimit = 1024 * 1024;

// A pseudo-terminal master: /dev/ptmx and every devpts instance's ptmx node. Opening one
// makes a fresh pseudo-terminal, which no board is on.
const dev_t pseudoTerminalMaster = makedev(5, 2);

// Pseudo-terminal slaves (/dev/pts/N): each devpts instance numbers its own from 0, so the same
// device number may be two terminals.
bool isPseudoTerminalSlave(dev_t device) {
    return major(device) >= 136 && major(device) < 144;
}

// The whole lines of a /proc list: a line cut off at the limit is left out.
std::optional<std::string> readLines(SerialSyscalls& calls, const std::string& path,
                                     std::size_t limit) {
    std::optional<std::string> text = calls.readDataFile(path, limit);
    if (text && text->size() == limit) {
        text->erase(text->rfind('\n') + 1);
    }
    return text;
}

// The device numbers of the system consoles: "name flags major:minor" per line.
bool isSystemConsole(SerialSyscalls& calls, dev_t device) {
    if (device == makedev(5, 1)) {
        return true;
    }
    const auto list = readLines(calls, "/proc/consoles", consoleListLimit);
    if (!list) {
        return false;
    }
    std::istringstream lines(*list);
    for (std::string line; std::getline(lines, line);) {
        const auto colon = line.rfind(':');
        const auto start = line.find_last_of(" \t", colon);
        if (colon == std::string::npos || start == std::string::npos) {
            continue;
        }
        const auto major = numberIn(std::string_view(line).substr(start + 1));
        const auto minor = numberIn(std::string_view(line).substr(colon + 1));
        if (major && minor && makedev(*major, *minor) == device) {
            return true;
        }
    }
    return false;
}

// The same terminal: the same node, or the same device through another node, where its number
// names one device (not so for a pseudo-terminal of another devpts instance).
bool sameTerminal(const struct stat& a, const struct stat& b) {
    if (a.st_dev == b.st_dev && a.st_ino == b.st_ino) {
        return true;
    }
    return a.st_rdev == b.st_rdev && !isPseudoTerminalSlave(a.st_rdev);
}

// The terminal this program runs in: its controlling terminal, /dev/tty included (the kernel
// tells it apart: a terminal gives its session only to the processes it controls), or the
// terminal on standard input or output. Bytes sent there would land on the user's own screen.
bool isOwnTerminal(SerialSyscalls& calls, int fd, const struct stat& port) {
    pid_t session = 0;
    if (calls.ioctl(fd, TIOCGSID, &session) == 0) {
        return true;
    }
    for (const int standard : {0, 1}) {
        struct stat info {};
        if (calls.fstat(standard, info) == 0 && S_ISCHR(info.st_mode) && sameTerminal(info, port)) {
            return true;
        }
    }
    return false;
}

// The process a UUCP lock file for the port names, while that process lives: the older
// programs' way of holding a port (LCK..ttyUSB0, the process number in ASCII, or as a binary
// int in the oldest form). A lock of a process that has gone is stale and left alone, and so
// is anything there that is not a regular file this user may read: anyone may make files in
// /run/lock, and a lock that cannot be read names no process that can be seen to live.
std::optional<int> lockHolder(SerialSyscalls& calls, const std::string& path) {
    const std::string device = calls.resolvedPath(path).value_or(path);
    const std::string name = device.substr(device.rfind('/') + 1);
    const auto lock =
        calls.readDataFile(std::string(uucpLockFolder) + "/LCK.." + name, lockFileLimit);
    if (!lock) {
        return std::nullopt;
    }
    int pid = 0;
    if (const auto number = numberIn(*lock); number && *number <= INT_MAX) {
        pid = static_cast<int>(*number);
    } else if (lock->size() == sizeof pid) {
        std::memcpy(&pid, lock->data(), sizeof pid);
    }
    if (pid <= 0 || !calls.processExists(pid)) {
        return std::nullopt;
    }
    return pid;
}

// The process holding an flock on the device node, from /proc/locks, whose lines read
// "1: FLOCK  ADVISORY  WRITE 4242 00:05:3 0 EOF": the process, then the node as its
// filesystem's major and minor in hexadecimal and its inode. Waiters ("->") hold nothing.
std::optional<int> flockHolder(SerialSyscalls& calls, const struct stat& node) {
    const auto locks = readLines(calls, "/proc/locks", lockListLimit);
    if (!locks) {
        return std::nullopt;
    }
    std::istringstream lines(*locks);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string number, kind, advisory, mode, where;
        int pid = 0;
        if (!(fields >> number >> kind >> advisory >> mode >> pid >> where) || kind != "FLOCK") {
            continue;
        }
        const auto firstColon = where.find(':');
        const auto secondColon = where.find(':', firstColon + 1);
        if (secondColon == std::string::npos) {
            continue;
        }
        const std::string_view text = where;
        const auto major = numberIn(text.substr(0, firstColon), 16);
        const auto minor = numberIn(text.substr(firstColon + 1), 16);
        const auto inode = numberIn(text.substr(secondColon + 1));
        if (major && minor && inode && makedev(*major, *minor) == node.st_dev &&
            *inode == node.st_ino) {
            return pid;
        }
    }
    return std::nullopt;
}

std::string programOf(SerialSyscalls& calls, int pid) {
    std::string name =
        calls.readDataFile("/proc/" + std::to_string(pid) + "/comm", programNameLimit).value_or("");
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) {
        name.pop_back();
    }
    return name;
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

class LinuxSerialDevice final : public SerialDevice {
  public:
    LinuxSerialDevice(SerialSyscalls& calls, PortWait& wait, int fd, PortFailures failures)
        : calls_(calls), wait_(wait), fd_(fd), failures_(std::move(failures)) {}
    ~LinuxSerialDevice() override {
        if (fd_ >= 0) {
            giveBack();
        }
    }

    void programLine(const LineFormat& format) override {
        termios settings{};
        if (calls_.tcgetattr(fd_, settings) < 0) {
            failures_.raise(PortCause::noUart, error::deviceUnavailable);
        }
        // The driver keeps whatever the last program left, so every setting is made here.
        cfmakeraw(&settings);
        settings.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
        settings.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
        settings.c_cflag |=
            sizeFlag(format.dataBits) | parityFlags(format.parity) | CLOCAL | CREAD | HUPCL;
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
        return std::nullopt;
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
                failures_.raise(PortCause::lineStopped, error::deviceTimeout);
            }
            if (wait_.awaitPort(fd_, POLLOUT, static_cast<int>(left)) ==
                PortWait::Outcome::ending) {
                calls_.tcflush(fd_, TCOFLUSH);
                throw TerminationRequested{wait_.endingReason()};
            }
        }
    }

    void close() override {
        if (fd_ < 0) {
            return;
        }
        if (giveBack() == Drain::boundExpired) {
            failures_.raise(PortCause::lineStopped, error::deviceTimeout);
        }
    }

  private:
    enum class Drain { done, boundExpired, cutShort };

    // Drains, drops DTR and RTS and releases the port. Bytes still waiting when the drain's
    // bound expired, or when it was cut short because the program is asked to end, are
    // discarded.
    Drain giveBack() {
        const Drain drained = drain();
        int lines = TIOCM_DTR | TIOCM_RTS;
        calls_.ioctl(fd_, TIOCMBIC, &lines);
        // What is still on its way out belongs to the board; only a stuck line loses it.
        calls_.tcflush(fd_, drained == Drain::done ? TCIFLUSH : TCIOFLUSH);
        calls_.ioctl(fd_, TIOCNXCL, nullptr);
        calls_.flock(fd_, LOCK_UN);
        calls_.close(fd_);
        fd_ = -1;
        return drained;
    }

    // Whether every written byte has left: the driver's queue is empty and the transmitter
    // too, where the driver tells (an 8250 does; USB adapters and pseudo-terminals do not). A
    // port that cannot answer any more (gone) has nothing left to send.
    bool everyByteLeft() {
        int queued = 0;
        if (calls_.ioctl(fd_, TIOCOUTQ, &queued) < 0) {
            return true;
        }
        if (queued > 0) {
            return false;
        }
        unsigned status = 0;
        return calls_.ioctl(fd_, TIOCSERGETLSR, &status) < 0 || (status & TIOCSER_TEMT) != 0;
    }

    // Waits, within the bound, until every written byte has left, then for two character
    // times so that an adapter's own small buffer empties too.
    Drain drain() {
        const long long deadline = wait_.monotonicMs() + drainLimitMs;
        while (!everyByteLeft()) {
            const long long left = deadline - wait_.monotonicMs();
            if (left <= 0) {
                return Drain::boundExpired;
            }
            const int slice = static_cast<int>(std::min<long long>(left, drainPollMs));
            if (wait_.awaitPort(-1, 0, slice) == PortWait::Outcome::ending) {
                return Drain::cutShort;
            }
        }
        // The last characters are left to go on their own when the program is asked to end.
        const PortClock clock{[this] { return wait_.monotonicMs(); },
                              [this](int ms) { wait_.awaitPort(-1, 0, ms); }};
        awaitLastCharacters(clock, speed_, deadline);
        return Drain::done;
    }

    SerialSyscalls& calls_;
    PortWait& wait_;
    int fd_;
    PortFailures failures_;
    std::uint16_t speed_ = 0;  // 0 until the line is programmed
};

}  // namespace

LinuxSerialHost::LinuxSerialHost(SerialSyscalls& calls, PortWait& wait, SerialPortNames paths)
    : calls_(calls), wait_(wait), paths_(std::move(paths)) {}

std::unique_ptr<SerialDevice> LinuxSerialHost::claimPort(int port) {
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
        info.st_rdev == pseudoTerminalMaster) {
        refuse(PortCause::notSerialPort);
    }
    if (isSystemConsole(calls_, info.st_rdev)) {
        refuse(PortCause::systemConsole);
    }
    if (isOwnTerminal(calls_, fd, info)) {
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
                problem.holderName = programOf(calls_, *holder);
            }
        });
    };
    if (const std::optional<int> holder = lockHolder(calls_, path)) {
        heldBy(holder);
    }
    if (calls_.flock(fd, LOCK_EX | LOCK_NB) < 0) {
        heldBy(flockHolder(calls_, info));
    }
    if (calls_.ioctl(fd, TIOCEXCL, nullptr) < 0) {
        calls_.flock(fd, LOCK_UN);
        refuse(PortCause::inUse);
    }
    return std::make_unique<LinuxSerialDevice>(calls_, wait_, fd, failures);
}

std::unique_ptr<SerialHost> makeLinuxSerialHost(const std::string& portOption, PortWait& wait) {
    return std::make_unique<LinuxSerialHost>(
        systemSerialSyscalls(), wait,
        serialPortNamesFrom(
            standardSerialPorts, [](const char* name) { return std::getenv(name); }, portOption));
}

}  // namespace korvalin
