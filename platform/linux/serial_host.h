// Serial ports on Linux: COM1 and COM2 are tty devices driven through termios.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/serial_device.h"
#include "platform/serial_port_names.h"

namespace korvalin {

class PortWait;
class SerialSyscalls;

// The host's own first and second serial ports.
inline const SerialPortNames standardSerialPorts{"/dev/ttyS0", "/dev/ttyS1"};

class LinuxSerialHost final : public SerialHost {
  public:
    // The port's waits are made in `wait`.
    LinuxSerialHost(SerialSyscalls& calls, PortWait& wait, SerialPortNames paths);
    std::unique_ptr<SerialDevice> claimPort(int port) override;
    std::string deviceName(int port) const override {
        return port == 2 ? paths_.com2 : paths_.com1;
    }

  private:
    SerialSyscalls& calls_;
    PortWait& wait_;
    SerialPortNames paths_;
};

// The host's real ports: COM1 is `portOption` when not empty, else as the environment names.
// Their waits are made in `wait`.
std::unique_ptr<SerialHost> makeLinuxSerialHost(const std::string& portOption, PortWait& wait);

}  // namespace korvalin
