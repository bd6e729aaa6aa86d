// The system calls behind a POSIX host's serial port, gathered so a test can stand in for
// them. Its waits are the program's own (platform/posix/port_wait.h).
#pragma once

#include <sys/stat.h>
#include <termios.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace korvalin {

// Each call returns what the system call returns, with -errno in place of -1.
class SerialSyscalls {
  public:
    virtual ~SerialSyscalls() = default;
    virtual int open(const std::string& path, int flags) = 0;
    // Opens with O_CREAT among `flags`, the new file's permissions `mode` less the umask.
    virtual int create(const std::string& path, int flags, mode_t mode) = 0;
    virtual int fchmod(int fd, mode_t mode) = 0;
    virtual int unlink(const std::string& path) = 0;
    virtual int close(int fd) = 0;
    virtual int fstat(int fd, struct stat& info) = 0;
    virtual int stat(const std::string& path, struct stat& info) = 0;
    // The path with every symbolic link resolved; nothing when it cannot be.
    virtual std::optional<std::string> resolvedPath(const std::string& path) = 0;
    // The names in a folder, without . and ..; nothing when it cannot be read.
    virtual std::optional<std::vector<std::string>> folderEntries(const std::string& path) = 0;
    virtual int ioctl(int fd, unsigned long request, void* argument) = 0;
    // The session of the terminal, for the processes it is the controlling terminal of.
    virtual pid_t tcgetsid(int fd) = 0;
    virtual int tcgetattr(int fd, termios& settings) = 0;
    virtual int tcsetattr(int fd, int when, const termios& settings) = 0;
    virtual int tcflush(int fd, int queue) = 0;
    virtual long write(int fd, const void* bytes, std::size_t count) = 0;
    virtual int flock(int fd, int operation) = 0;
    // The file as data: at most `limit` bytes of a regular file, nothing for anything else
    // (readDataFile).
    virtual std::optional<std::string> readDataFile(const std::string& path, std::size_t limit) = 0;
    // This process's number.
    virtual int processId() = 0;
    // False only when no process has this number.
    virtual bool processExists(int pid) = 0;
    virtual std::optional<std::string> groupName(gid_t group) = 0;
};

SerialSyscalls& systemSerialSyscalls();

}  // namespace korvalin
