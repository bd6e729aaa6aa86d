// Why a serial port could not be used, or stopped working: what the user is told besides the
// failure report, in terms every host shares.
#pragma once

#include <string>
#include <vector>

namespace korvalin {

enum class PortCause {
    noSuchDevice,
    permissionDenied,
    inUse,
    notSerialPort,
    systemConsole,
    ownTerminal,
    noUart,
    lineStopped,
    adapterGone,
    downloadHeldUp,  // a gap in the download the board would not have waited for
    // What a host's own calls refused, where it says so with an error number of its own.
    nameTooLong,
    notConnected,
    openRefused,
    timeoutsRefused,
    settingsRefused,
    modemLinesRefused,  // only noted: the line settings raised the lines already
    writeFailed,
    // Only noted: the port was used without the UUCP lock the older programs look for.
    lockNotMade,
    staleLockKept,
};

// A process that has the port open, by its number and its program's name (empty when unknown).
struct PortOpener {
    int pid = 0;
    std::string name;

    friend bool operator==(const PortOpener&, const PortOpener&) = default;
};

struct PortProblem {
    std::string device;
    PortCause cause = PortCause::noSuchDevice;
    int holderPid = 0;            // inUse: the process a lock file names, 0 when unknown
    std::string holderName;       // inUse: that process's program, when known
    std::string group;            // permissionDenied: the group the device belongs to, when known
    unsigned long hostError = 0;  // the host's own error number for the cause, 0 when none
    double heldUpSeconds = 0;     // downloadHeldUp: how long the download was held up
    int lastByteSent = 0;         // downloadHeldUp: the byte (1 to 6) it was held up after
    std::vector<PortOpener> openers{};  // inUse: the other processes that have the device open
    std::string lockFile{};             // lockNotMade, staleLockKept: the lock file's path

    friend bool operator==(const PortProblem&, const PortProblem&) = default;
};

}  // namespace korvalin
