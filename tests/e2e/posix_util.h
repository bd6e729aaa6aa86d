// Small owners and helpers for file descriptors, shared by the harness classes.
#pragma once

#include <string>
#include <utility>

namespace korvalin::e2e {

[[noreturn]] void throwErrno(const std::string& what);

class FileDescriptor {
  public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            reset(std::exchange(other.fd_, -1));
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset(int fd = -1);

  private:
    int fd_ = -1;
};

// {read end, write end}, both close-on-exec.
std::pair<FileDescriptor, FileDescriptor> makePipe();
void setNonBlocking(int fd);
// Writes every byte, waiting up to 5 s each time the reader's side is full.
void writeAll(int fd, const std::string& bytes);

}  // namespace korvalin::e2e
