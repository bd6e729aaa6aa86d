/*
 * Passes serial port, file and process calls straight to the system and turns failures into return
 * values, so callers need not read errno. Numeric calls mostly go through one helper that makes
 * the failure negative, while lookups of text or lists give an empty optional. The object behind
 * the interface holds no state, and one instance serves every caller.
 */
#include "platform/posix/serial_syscalls.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/posix/data_files.h"

namespace korvalin {
namespace {

// Must run directly on the call's return value, before anything else can change errno. Opening a
// missing path, for example, gives -1 with ENOENT (2), so the caller gets -2; zero and positive
// values pass through unchanged.
long result(long value) {
    return value < 0 ? -errno : value;
}

class SystemSerialSyscalls final : public SerialSyscalls {
  public:
    int open(const std::string& path, int flags) override {
        return static_cast<int>(result(::open(path.c_str(), flags)));
    }
    int create(const std::string& path, int flags, mode_t mode) override {
        return static_cast<int>(result(::open(path.c_str(), flags, mode)));
    }
    int fchmod(int fd, mode_t mode) override {
        return static_cast<int>(result(::fchmod(fd, mode)));
    }
    int unlink(const std::string& path) override {
        return static_cast<int>(result(::unlink(path.c_str())));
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
    std::optional<std::vector<std::string>> folderEntries(const std::string& path) override {
        DIR* folder = ::opendir(path.c_str());
        if (folder == nullptr) {
            return std::nullopt;
        }
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(folder)) {
            // Copied because the entry's storage may be reused by the next readdir.
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        ::closedir(folder);
        return names;
    }
    int ioctl(int fd, unsigned long request, void* argument) override {
        return static_cast<int>(result(::ioctl(fd, request, argument)));
    }
    pid_t tcgetsid(int fd) override { return static_cast<pid_t>(result(::tcgetsid(fd))); }
    int tcgetattr(int fd, termios& settings) override {
        return static_cast<int>(result(::tcgetattr(fd, &settings)));
    }
    int tcsetattr(int fd, int when, const termios& settings) override {
        return static_cast<int>(result(::tcsetattr(fd, when, &settings)));
    }
    int tcflush(int fd, int queue) override {
        return static_cast<int>(result(::tcflush(fd, queue)));
    }
    // May return less than count when the descriptor takes only part; sending the rest is left to
    // the caller.
    long write(int fd, const void* bytes, std::size_t count) override {
        return result(::write(fd, bytes, count));
    }
    int flock(int fd, int operation) override {
        return static_cast<int>(result(::flock(fd, operation)));
    }
    std::optional<std::string> readDataFile(const std::string& path, std::size_t limit) override {
        // The namespace is spelled out because the bare name would find this member and call
        // itself without end.
        return korvalin::readDataFile(path, limit);
    }
    int processId() override { return static_cast<int>(::getpid()); }
    bool processExists(int pid) override {
        // Signal 0 delivers nothing and only checks the target. EPERM still means the process is
        // there, just not ours to signal. Numbers of 0 and below are turned away first, since kill
        // takes those as process groups.
        return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
    }
    std::optional<std::string> groupName(gid_t group) override {
        // The strings in entry point into this buffer, so the name is copied out before it goes.
        std::vector<char> buffer(16384);
        struct group entry {};
        struct group* found = nullptr;
        // An unknown group is no error: the call returns 0 and leaves found null, hence both
        // tests.
        if (getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) != 0 ||
            found == nullptr) {
            return std::nullopt;
        }
        return std::string(entry.gr_name);
    }
};

}  // namespace

SerialSyscalls& systemSerialSyscalls() {
    // Built on the first call and kept until the program exits, so the reference can be held.
    static SystemSerialSyscalls calls;
    return calls;
}

}  // namespace korvalin
