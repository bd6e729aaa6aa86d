#include "platform/linux/tty_rules.h"

#include <sys/ioctl.h>
#include <sys/sysmacros.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <sstream>
#include <string_view>

#include "platform/posix/data_files.h"
#include "platform/posix/serial_syscalls.h"

namespace korvalin {
namespace {

// Where the older programs leave their UUCP lock files.
constexpr const char* uucpLockFolder = "/run/lock";

// How much of each file korvalin reads is worth reading: a lock names one process, a
// program name is at most 16 bytes, and the lists in /proc are bounded so that no file can
// make korvalin grow.
constexpr std::size_t lockFileLimit = 128;
constexpr std::size_t programNameLimit = 64;
constexpr std::size_t consoleListLimit = 64 * 1024;
constexpr std::size_t lockListLimit = 1024 * 1024;
constexpr std::size_t descriptorInfoLimit = 4096;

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

// LCK.. and the name of the device itself, a link followed: a by-id name locks its ttyUSB.
std::string lockFileOf(SerialSyscalls& calls, const std::string& path) {
    const std::string device = calls.resolvedPath(path).value_or(path);
    return std::string(uucpLockFolder) + "/LCK.." + device.substr(device.rfind('/') + 1);
}

// The process a UUCP lock file for the port names, while that process lives: the older
// programs' way of holding a port (LCK..ttyUSB0, the process number in ASCII, or as a binary
// int in the oldest form). A lock of a process that has gone is stale and left alone, and so
// is anything there that is not a regular file this user may read: anyone may make files in
// /run/lock, and a lock that cannot be read names no process that can be seen to live.
std::optional<int> lockHolder(SerialSyscalls& calls, const std::string& path) {
    const auto lock = calls.readDataFile(lockFileOf(calls, path), lockFileLimit);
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

// The pseudo-terminal a master descriptor is the far end of: its slave's number, from the
// "tty-index:" line of the descriptor's fdinfo.
std::optional<unsigned long long> farEndIndex(SerialSyscalls& calls, const std::string& process,
                                              const std::string& fd) {
    const auto info = calls.readDataFile("/proc/" + process + "/fdinfo/" + fd, descriptorInfoLimit);
    constexpr std::string_view field = "tty-index:";
    const auto at = info ? info->find(field) : std::string::npos;
    if (at == std::string::npos || (at > 0 && (*info)[at - 1] != '\n')) {
        return std::nullopt;
    }
    return numberIn(std::string_view(*info).substr(at + field.size()));
}

// Every process but this one with a descriptor on the node, as /proc/PID/fd shows them (each
// entry a link to the open file). A process whose descriptors this user may not see holds
// nothing that can be known. One that holds the master of the same pseudo-terminal is its far
// end: the program that made the line and keeps its slave open to hold it up.
std::vector<int> otherOpeners(SerialSyscalls& calls, const struct stat& node) {
    const std::string self = std::to_string(calls.processId());
    // A slave's number, as its master's fdinfo gives it.
    const bool slave = isPseudoTerminalSlave(node.st_rdev);
    const unsigned long long ownIndex = (major(node.st_rdev) - 136ULL) * 256 + minor(node.st_rdev);
    std::vector<int> openers;
    for (const std::string& process :
         calls.folderEntries("/proc").value_or(std::vector<std::string>{})) {
        const auto pid = numberIn(process);
        if (process == self || !pid || *pid > INT_MAX ||
            process.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        bool opensIt = false;
        bool holdsFarEnd = false;
        const std::string fds = "/proc/" + process + "/fd";
        for (const std::string& fd :
             calls.folderEntries(fds).value_or(std::vector<std::string>{})) {
            struct stat open {};
            if (calls.stat(fds + "/" + fd, open) < 0 || !S_ISCHR(open.st_mode)) {
                continue;
            }
            if (sameTerminal(open, node)) {
                opensIt = true;
            } else if (slave && open.st_rdev == pseudoTerminalMaster &&
                       farEndIndex(calls, process, fd) == ownIndex) {
                holdsFarEnd = true;
            }
        }
        if (opensIt && !holdsFarEnd) {
            openers.push_back(static_cast<int>(*pid));
        }
    }
    return openers;
}

std::string programOf(SerialSyscalls& calls, int pid) {
    std::string name =
        calls.readDataFile("/proc/" + std::to_string(pid) + "/comm", programNameLimit).value_or("");
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) {
        name.pop_back();
    }
    return name;
}

class LinuxTtyRules final : public TtyRules {
  public:
    bool isPseudoTerminalMaster(SerialSyscalls&, const struct stat& node) const override {
        return node.st_rdev == pseudoTerminalMaster;
    }
    bool isSystemConsole(SerialSyscalls& calls, const struct stat& node) const override {
        return korvalin::isSystemConsole(calls, node.st_rdev);
    }
    bool sameTerminal(const struct stat& a, const struct stat& b) const override {
        return korvalin::sameTerminal(a, b);
    }
    std::optional<int> lockHolder(SerialSyscalls& calls, const std::string& path) const override {
        return korvalin::lockHolder(calls, path);
    }
    std::optional<int> flockHolder(SerialSyscalls& calls, const struct stat& node) const override {
        return korvalin::flockHolder(calls, node);
    }
    std::optional<std::string> lockFileOf(SerialSyscalls& calls,
                                          const std::string& path) const override {
        return korvalin::lockFileOf(calls, path);
    }
    std::vector<int> otherOpeners(SerialSyscalls& calls, const struct stat& node) const override {
        return korvalin::otherOpeners(calls, node);
    }
    std::string programOf(SerialSyscalls& calls, int pid) const override {
        return korvalin::programOf(calls, pid);
    }
    std::optional<tcflag_t> parityFlags(Parity parity) const override {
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
    tcflag_t clearedLineFlags() const override { return CMSPAR | CRTSCTS; }
    // An 8250 tells, and so does ftdi_sio from the status the adapter sends, which some
    // adapters never set; the other USB drivers and pseudo-terminals answer ENOTTY.
    bool transmitterEmpty(SerialSyscalls& calls, int fd) const override {
        unsigned status = 0;
        return calls.ioctl(fd, TIOCSERGETLSR, &status) == 0 && (status & TIOCSER_TEMT) != 0;
    }
};

}  // namespace

const TtyRules& linuxTtyRules() {
    static const LinuxTtyRules rules;
    return rules;
}

}  // namespace korvalin
