// What a POSIX host knows of its terminals beyond POSIX: what a device is, who holds it, and
// the line settings POSIX leaves out. Linux gives its own (platform/linux/tty_rules.h), a host
// with POSIX alone the answers POSIX can give (platform/posix/generic_tty_rules.h).
#pragma once

#include <sys/stat.h>
#include <termios.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/serial_device.h"

namespace korvalin {

class SerialSyscalls;

class TtyRules {
  public:
    virtual ~TtyRules() = default;
    // A pseudo-terminal master: opening one makes a fresh pseudo-terminal, which no board is on.
    virtual bool isPseudoTerminalMaster(SerialSyscalls& calls, const struct stat& node) const = 0;
    virtual bool isSystemConsole(SerialSyscalls& calls, const struct stat& node) const = 0;
    // Two nodes of one terminal.
    virtual bool sameTerminal(const struct stat& a, const struct stat& b) const = 0;
    // The live process that holds the port at `path` the older programs' way (a UUCP lock file).
    virtual std::optional<int> lockHolder(SerialSyscalls& calls, const std::string& path) const = 0;
    // The UUCP lock file the older programs look for while the port at `path` is held, and that
    // korvalin makes while it holds it; none where the host has no such custom.
    virtual std::optional<std::string> lockFileOf(SerialSyscalls& calls,
                                                  const std::string& path) const = 0;
    // The other processes that have the terminal open, among those this user may see, but for
    // one that holds its far end (the master of a pseudo-terminal).
    virtual std::vector<int> otherOpeners(SerialSyscalls& calls, const struct stat& node) const = 0;
    // The process that holds an flock on the node, when that can be found.
    virtual std::optional<int> flockHolder(SerialSyscalls& calls,
                                           const struct stat& node) const = 0;
    // The program a process runs; empty when unknown.
    virtual std::string programOf(SerialSyscalls& calls, int pid) const = 0;
    // The c_cflag bits of `parity`; none for a parity the host's lines cannot make.
    virtual std::optional<tcflag_t> parityFlags(Parity parity) const = 0;
    // The c_cflag bits beyond POSIX's that a line is programmed without: cleared first, as the
    // program before may have left them set (stick parity, RTS/CTS flow control).
    virtual tcflag_t clearedLineFlags() const = 0;
    // Whether the transmitter says it has sent its last character; false where the driver
    // cannot say.
    virtual bool transmitterEmpty(SerialSyscalls& calls, int fd) const = 0;
};

}  // namespace korvalin
