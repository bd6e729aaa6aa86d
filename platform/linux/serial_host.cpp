#include "platform/linux/serial_host.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "platform/linux/serial_syscalls.h"
#include "runtime/errors.h"

namespace korvalin {
namespace {

// A stuck port must not hang the end of the program, nor a write.
constexpr int drainLimitMs = 2000;
constexpr int writeStallLimitMs = 2000;
constexpr int linePollMs = 10;
constexpr int queuePollMs = 5;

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

// The device numbers of the system consoles: "name flags major:minor" per line.
bool isSystemConsole(SerialSyscalls& calls, dev_t device) {
    if (device == makedev(5, 1)) {
        return true;
    }
    const auto list = calls.readTextFile("/proc/consoles");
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
        const unsigned major = std::strtoul(line.c_str() + start + 1, nullptr, 10);
        const unsigned minor = std::strtoul(line.c_str() + colon + 1, nullptr, 10);
        if (makedev(major, minor) == device) {
            return true;
        }
    }
    return false;
}

class LinuxSerialDevice final : public SerialDevice {
  public:
    LinuxSerialDevice(SerialSyscalls& calls, int fd) : calls_(calls), fd_(fd) {}
    ~LinuxSerialDevice() override { close(); }

    void programLine(const LineFormat& format) override {
        termios settings{};
        if (calls_.tcgetattr(fd_, settings) < 0) {
            raiseError(error::deviceUnavailable);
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
            raiseError(error::deviceUnavailable);
        }
        calls_.tcflush(fd_, TCIFLUSH);
        speed_ = format.speed;
    }

    void raiseControlLines() override {
        int lines = TIOCM_DTR | TIOCM_RTS;
        const int result = calls_.ioctl(fd_, TIOCMBIS, &lines);
        if (result < 0 && !noModemLines(result)) {
            raiseError(error::deviceUnavailable);
        }
    }

    bool awaitLines(unsigned lines, int timeoutMs) override {
        const int wanted = ((lines & modemLine::dcd) ? TIOCM_CAR : 0) |
                           ((lines & modemLine::cts) ? TIOCM_CTS : 0) |
                           ((lines & modemLine::dsr) ? TIOCM_DSR : 0);
        const long long deadline = calls_.monotonicMs() + timeoutMs;
        for (;;) {
            int status = 0;
            if (calls_.ioctl(fd_, TIOCMGET, &status) < 0) {
                return true;  // the port does not report its lines
            }
            if ((status & wanted) == wanted) {
                return true;
            }
            const long long left = deadline - calls_.monotonicMs();
            if (left <= 0) {
                return false;
            }
            calls_.sleepMs(static_cast<int>(std::min<long long>(left, linePollMs)));
        }
    }

    void write(std::span<const std::uint8_t> bytes) override {
        long long deadline = calls_.monotonicMs() + writeStallLimitMs;
        while (!bytes.empty()) {
            const long written = calls_.write(fd_, bytes.data(), bytes.size());
            if (written > 0) {
                bytes = bytes.subspan(static_cast<std::size_t>(written));
                deadline = calls_.monotonicMs() + writeStallLimitMs;
                continue;
            }
            if (written == -EINTR) {
                continue;
            }
            if (written != -EAGAIN && written != 0) {
                raiseError(error::deviceUnavailable);
            }
            const long long left = deadline - calls_.monotonicMs();
            if (left <= 0) {
                raiseError(error::deviceTimeout);
            }
            const int ready = calls_.poll(fd_, POLLOUT, static_cast<int>(left));
            if (ready < 0 && ready != -EINTR) {
                raiseError(error::deviceUnavailable);
            }
        }
    }

    void close() override {
        if (fd_ < 0) {
            return;
        }
        drain();
        int lines = TIOCM_DTR | TIOCM_RTS;
        calls_.ioctl(fd_, TIOCMBIC, &lines);
        calls_.tcflush(fd_, TCIOFLUSH);
        calls_.ioctl(fd_, TIOCNXCL, nullptr);
        calls_.flock(fd_, LOCK_UN);
        calls_.close(fd_);
        fd_ = -1;
    }

  private:
    // Waits, within the bound, until the driver's queue is empty, then for two character
    // times so that the character in the transmitter leaves the line too.
    void drain() {
        const long long deadline = calls_.monotonicMs() + drainLimitMs;
        for (;;) {
            int queued = 0;
            if (calls_.ioctl(fd_, TIOCOUTQ, &queued) < 0 || queued == 0) {
                break;
            }
            const long long left = deadline - calls_.monotonicMs();
            if (left <= 0) {
                return;  // cut short: the rest is discarded
            }
            calls_.sleepMs(static_cast<int>(std::min<long long>(left, queuePollMs)));
        }
        const long long left = deadline - calls_.monotonicMs();
        if (speed_ != 0 && left > 0) {
            const int characterPairMs = (2 * 12 * 1000 + speed_ - 1) / speed_;
            calls_.sleepMs(static_cast<int>(std::min<long long>(left, characterPairMs)));
        }
    }

    SerialSyscalls& calls_;
    int fd_;
    std::uint16_t speed_ = 0;  // 0 until the line is programmed
};

}  // namespace

SerialPaths serialPathsFrom(const std::function<const char*(const char* name)>& environment) {
    const auto pick = [&](const char* name, const char* fallback) {
        const char* value = environment(name);
        return std::string(value != nullptr && *value != '\0' ? value : fallback);
    };
    return {pick("KORVALIN_COM1", standardSerialPaths.com1.c_str()),
            pick("KORVALIN_COM2", standardSerialPaths.com2.c_str())};
}

LinuxSerialHost::LinuxSerialHost(SerialSyscalls& calls, SerialPaths paths)
    : calls_(calls), paths_(std::move(paths)) {}

std::unique_ptr<SerialDevice> LinuxSerialHost::claimPort(int port) {
    const std::string& path = port == 2 ? paths_.com2 : paths_.com1;
    const int fd = calls_.open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        raiseError(fd == -EACCES || fd == -EPERM ? error::permissionDenied
                                                 : error::deviceUnavailable);
    }
    const auto refuse = [&]() {
        calls_.close(fd);
        raiseError(error::deviceUnavailable);
    };
    struct stat info {};
    if (calls_.fstat(fd, info) < 0 || !S_ISCHR(info.st_mode) ||
        isSystemConsole(calls_, info.st_rdev)) {
        refuse();
    }
    // Not a terminal (ENOTTY), or a serial node with no UART behind it (EIO).
    termios settings{};
    if (calls_.tcgetattr(fd, settings) < 0) {
        refuse();
    }
    serial_struct serial{};
    if (calls_.ioctl(fd, TIOCGSERIAL, &serial) == 0 && serial.type == PORT_UNKNOWN) {
        refuse();
    }
    if (calls_.flock(fd, LOCK_EX | LOCK_NB) < 0) {
        refuse();
    }
    if (calls_.ioctl(fd, TIOCEXCL, nullptr) < 0) {
        calls_.flock(fd, LOCK_UN);
        refuse();
    }
    return std::make_unique<LinuxSerialDevice>(calls_, fd);
}

std::unique_ptr<SerialHost> makeLinuxSerialHost() {
    return std::make_unique<LinuxSerialHost>(
        systemSerialSyscalls(),
        serialPathsFrom([](const char* name) { return std::getenv(name); }));
}

}  // namespace korvalin
