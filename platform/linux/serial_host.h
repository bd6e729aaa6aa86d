// Serial ports on Linux: COM1 and COM2 are tty devices driven through termios.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/serial_device.h"

namespace korvalin {

class SerialSyscalls;

struct SerialPaths {
    std::string com1;
    std::string com2;
};

// The host's own first and second serial ports.
inline const SerialPaths standardSerialPaths{"/dev/ttyS0", "/dev/ttyS1"};

// KORVALIN_COM1 / KORVALIN_COM2 when set and not empty, else the standard ports.
SerialPaths serialPathsFrom(const std::function<const char*(const char* name)>& environment);

class LinuxSerialHost final : public SerialHost {
  public:
    LinuxSerialHost(SerialSyscalls& calls, SerialPaths paths);
    std::unique_ptr<SerialDevice> claimPort(int port) override;

  private:
    SerialSyscalls& calls_;
    SerialPaths paths_;
};

// The host's real ports, named by this process's environment.
std::unique_ptr<SerialHost> makeLinuxSerialHost();

}  // namespace korvalin
