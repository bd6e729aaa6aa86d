#include "platform/linux/serial_syscalls.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

namespace korvalin {
namespace {

long result(long value) {
    return value < 0 ? -errno : value;
}

class SystemSerialSyscalls final : public SerialSyscalls {
  public:
    int open(const std::string& path, int flags) override {
        return static_cast<int>(result(::open(path.c_str(), flags)));
    }
    int close(int fd) override { return static_cast<int>(result(::close(fd))); }
    int fstat(int fd, struct stat& info) override {
        return static_cast<int>(result(::fstat(fd, &info)));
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
    long write(int fd, const void* bytes, std::size_t count) override {
        return result(::write(fd, bytes, count));
    }
    int poll(int fd, short events, int timeoutMs) override {
        pollfd entry{fd, events, 0};
        const int ready = static_cast<int>(result(::poll(&entry, 1, timeoutMs)));
        return ready > 0 ? entry.revents : ready;
    }
    int flock(int fd, int operation) override {
        return static_cast<int>(result(::flock(fd, operation)));
    }
    std::optional<std::string> readTextFile(const std::string& path) override {
        std::ifstream file(path);
        if (!file) {
            return std::nullopt;
        }
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }
    long long monotonicMs() override {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    }
    void sleepMs(int ms) override {
        timespec pause{ms / 1000, static_cast<long>(ms % 1000) * 1000000};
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
