// Serial ports on Windows: COM1 and COM2 are COM devices driven through the comm functions.
#pragma once

#include <memory>
#include <string>

#include "platform/serial_device.h"

namespace korvalin {

class CommCalls;

// What the user names a port by: COM3, com12, or a device path such as \\.\COM3.
struct ComPortNames {
    std::string com1;
    std::string com2;
};

// The device path CreateFileW opens for a port name: the \\.\ form, without which ports
// above COM9 cannot be opened.
std::wstring comDevicePath(const std::string& name);

class WindowsSerialHost final : public SerialHost {
  public:
    WindowsSerialHost(CommCalls& calls, ComPortNames names);
    std::unique_ptr<SerialDevice> claimPort(int port) override;

  private:
    CommCalls& calls_;
    ComPortNames names_;
};

}  // namespace korvalin
