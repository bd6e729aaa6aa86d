// Which device each serial port is, and how a port's failure is raised with its cause. The
// rules are the same on every host; each host gives its own standard names.
#pragma once

#include <functional>
#include <string>

#include "base/errors.h"
#include "platform/serial_device.h"

namespace korvalin {

// The devices of COM1 and COM2, as the host names them (/dev/ttyUSB0, COM3).
struct SerialPortNames {
    std::string com1;
    std::string com2;
};

// COM1 is the port the command line names, when it names one; otherwise, as COM2,
// KORVALIN_COM1 / KORVALIN_COM2 when set and not empty, else the host's standard ports.
SerialPortNames serialPortNamesFrom(const SerialPortNames& standard,
                                    const std::function<const char*(const char* name)>& environment,
                                    const std::string& portOption = {});

// The failures of one device, each raised with a PortProblem that names it.
struct PortFailures {
    std::string device;

    [[noreturn]] void raise(PortCause cause, ErrorNumber number) const;
    // With what else is known of the cause filled in first.
    [[noreturn]] void raise(PortCause cause, ErrorNumber number,
                            const std::function<void(PortProblem&)>& details) const;
};

}  // namespace korvalin
