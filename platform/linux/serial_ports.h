// The serial ports of this Linux machine, as sysfs and /dev describe them. Nothing is opened
// but sysfs attributes and directory listings, so no port is touched.
#pragma once

#include <filesystem>
#include <vector>

#include "platform/serial_device.h"

namespace korvalin {

struct SystemRoots {
    std::filesystem::path sysfs;  // where /sys is
    std::filesystem::path dev;    // where /dev is
    std::filesystem::path proc;   // where /proc is
};

// Made when asked for, not as the program starts: a path takes memory, and nothing could say
// that it is short before main runs.
inline SystemRoots hostSystemRoots() {
    return {"/sys", "/dev", "/proc"};
}

// The tty devices that have hardware behind them: USB adapters and boards with a USB serial
// chip (with their maker, product and serial number), and 8250 ports whose sysfs `type` says
// a UART is there, with their names under /dev/serial and whether /proc/consoles names them.
// USB ones first, each group in the order of its numbers; then the interfaces of USB serial
// chips that no tty driver took.
std::vector<FoundPort> findSerialPorts(const SystemRoots& roots);

}  // namespace korvalin
