// Serial ports on a POSIX host: COM1 and COM2 are tty devices driven through termios.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/serial_device.h"
#include "platform/serial_port_names.h"

namespace korvalin {

class PortWait;
class SerialSyscalls;
class TtyRules;

// The host's own first and second serial ports.
inline const SerialPortNames standardSerialPorts{"/dev/ttyS0", "/dev/ttyS1"};

class PosixSerialHost final : public SerialHost {
  public:
    // The port's waits are made in `wait`; what POSIX does not say, `rules` do.
    PosixSerialHost(SerialSyscalls& calls, PortWait& wait, const TtyRules& rules,
                    SerialPortNames paths);
    std::unique_ptr<SerialDevice> claimPort(int port) override;
    std::string deviceName(int port) const override {
        return port == 2 ? paths_.com2 : paths_.com1;
    }

  private:
    SerialSyscalls& calls_;
    PortWait& wait_;
    const TtyRules& rules_;
    SerialPortNames paths_;
};

// The host's real ports: COM1 is `portOption` when not empty, else as the environment names.
// Their waits are made in `wait`.
std::unique_ptr<SerialHost> makePosixSerialHost(const std::string& portOption, PortWait& wait,
                                                const TtyRules& rules);

}  // namespace korvalin
