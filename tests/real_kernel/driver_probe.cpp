// Runs in the guest of the real-kernel tests: opens a serial device as korvalin does and prints
// what its driver answers to each call the port relies on, one line each: the call, then its
// result (the count written, else 0) or the error's name, then what the call reported where it
// reports something.
// Usage: driver-probe DEVICE
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

void report(const char* call, int result, const std::string& detail = "") {
    const int error = errno;
    std::printf("%s %s%s%s\n", call,
                result < 0 ? strerrorname_np(error) : std::to_string(result).c_str(),
                detail.empty() ? "" : " ", detail.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: driver-probe DEVICE\n");
        return 2;
    }
    // A drain that never ends is an answer too: it is cut short, and says EINTR.
    struct sigaction alarmAction {};
    alarmAction.sa_handler = [](int) {};
    sigaction(SIGALRM, &alarmAction, nullptr);

    const int fd = open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    report("open", fd < 0 ? fd : 0);
    if (fd < 0) {
        return 0;
    }
    report("TIOCEXCL", ioctl(fd, TIOCEXCL));
    termios line{};
    report("tcgetattr", tcgetattr(fd, &line));
    cfmakeraw(&line);
    cfsetspeed(&line, B9600);
    line.c_cflag |= CLOCAL | CREAD;
    report("tcsetattr", tcsetattr(fd, TCSANOW, &line));
    int lines = TIOCM_DTR | TIOCM_RTS;
    report("TIOCMBIS", ioctl(fd, TIOCMBIS, &lines));
    const char byte = 0x42;
    report("write", static_cast<int>(write(fd, &byte, 1)));
    alarm(5);
    report("tcdrain", tcdrain(fd));
    alarm(0);
    int queued = 0;
    const int outq = ioctl(fd, TIOCOUTQ, &queued);
    report("TIOCOUTQ", outq, outq < 0 ? "" : std::to_string(queued));
    unsigned status = 0;
    const int lsr = ioctl(fd, TIOCSERGETLSR, &status);
    report("TIOCSERGETLSR", lsr, lsr < 0 ? "" : (status & TIOCSER_TEMT) ? "empty" : "not-empty");
    serial_struct serial{};
    const int details = ioctl(fd, TIOCGSERIAL, &serial);
    report("TIOCGSERIAL", details, details < 0 ? "" : "type=" + std::to_string(serial.type));
    report("TIOCMBIC", ioctl(fd, TIOCMBIC, &lines));
    report("tcflush", tcflush(fd, TCIOFLUSH));
    report("TIOCNXCL", ioctl(fd, TIOCNXCL));
    report("close", close(fd));
    return 0;
}
