// Serial ports on Windows: COM1 and COM2 are COM devices driven through the comm functions.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/serial_device.h"
#include "platform/serial_port_names.h"

namespace korvalin {

class CommCalls;

// The host's own first and second serial ports. A port is named as the user knows it (COM3,
// com12) or by its device path (\\.\COM3).
inline const SerialPortNames standardSerialPorts{"COM1", "COM2"};

// The device path CreateFileW opens for a port name: the \\.\ form, without which ports
// above COM9 cannot be opened.
std::wstring comDevicePath(const std::string& name);

class WindowsSerialHost final : public SerialHost {
  public:
    WindowsSerialHost(CommCalls& calls, SerialPortNames names);
    std::unique_ptr<SerialDevice> claimPort(int port) override;
    const std::optional<PortProblem>& problem() const override { return problem_; }
    void recordProblem(int port, PortProblem problem) override {
        problem.device = port == 2 ? names_.com2 : names_.com1;
        problem_ = std::move(problem);
    }

  private:
    CommCalls& calls_;
    SerialPortNames names_;
    std::optional<PortProblem> problem_;
};

// The host's real ports: COM1 is `portOption` when not empty, else as the environment names.
std::unique_ptr<SerialHost> makeWindowsSerialHost(const std::string& portOption);

}  // namespace korvalin
