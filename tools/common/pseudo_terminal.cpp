/*
 * Opens a master and slave pair in the constructor and holds each descriptor until it is released,
 * moved away or closed. A value of -1 marks a side as not held, and giving a side up stores that
 * value, so closeBoth serves a half-finished constructor and the destructor alike without closing
 * anything twice.
 */
#include "pseudo_terminal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace korvalin::tools {

namespace {

[[noreturn]] void fail(const std::string& call) {
    throw std::runtime_error(call + ": " + std::strerror(errno));
}

}  // namespace

PseudoTerminal::PseudoTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) {
        fail("posix_openpt");
    }
    // The destructor does not run for a constructor that throws, so the catch below closes
    // whatever was opened.
    try {
        if (::grantpt(master_) != 0) {
            fail("grantpt");
        }
        if (::unlockpt(master_) != 0) {
            fail("unlockpt");
        }
        const char* name = ::ptsname(master_);
        if (name == nullptr) {
            fail("ptsname");
        }
        // ptsname returns static storage that a later call may overwrite, hence the copy.
        path_ = name;
        slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave_ < 0) {
            fail("open " + path_);
        }
        if (::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK) != 0) {
            fail("fcntl " + path_);
        }
    } catch (...) {
        closeBoth();
        throw;
    }
}

PseudoTerminal::~PseudoTerminal() {
    closeBoth();
}

PseudoTerminal::PseudoTerminal(PseudoTerminal&& other) noexcept
    : master_(std::exchange(other.master_, -1)),
      slave_(std::exchange(other.slave_, -1)),
      path_(std::move(other.path_)) {}

int PseudoTerminal::releaseMaster() {
    return std::exchange(master_, -1);
}

int PseudoTerminal::releaseSlave() {
    return std::exchange(slave_, -1);
}

void PseudoTerminal::closeBoth() {
    if (slave_ >= 0) {
        ::close(std::exchange(slave_, -1));
    }
    if (master_ >= 0) {
        ::close(std::exchange(master_, -1));
    }
}

}  // namespace korvalin::tools
