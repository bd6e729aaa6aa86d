// Serial ports on Windows: COM1 and COM2 are COM devices driven through the comm functions.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/serial_device.h"
#include "platform/serial_port_names.h"

namespace korvalin {

class CommCalls;
class WindowsPortWait;

// The host's own first and second serial ports.
inline const SerialPortNames standardSerialPorts{"COM1", "COM2"};

// A port as the user types it: COM3, com3, COM3: and \\.\COM3 all name COM3. `shown` is the
// name the messages use; `devicePath` what CreateFileW opens, in the \\.\ form without which
// ports above COM9 cannot be opened, and none for a DOS device that is no serial port (CON,
// NUL, PRN, ...), which is never opened.
struct ComPortName {
    std::string shown;
    std::optional<std::wstring> devicePath;
};
ComPortName comPortName(const std::string& typed);

// The monotonic milliseconds by which a port must have been given back, once the host asks
// for a hurried end (a closed window); none until then.
using GiveBackDeadline = std::function<std::optional<long long>()>;

// Shows a line on the screen while a port takes long to open, and (with an empty text) takes
// it away once it no longer does.
using OpeningNotice = std::function<void(std::string_view line)>;

class WindowsSerialHost final : public SerialHost {
  public:
    // The port waits in `wait`.
    WindowsSerialHost(
        CommCalls& calls, SerialPortNames names, WindowsPortWait& wait,
        GiveBackDeadline giveBackBy = [] { return std::nullopt; },
        OpeningNotice showOpening = [](std::string_view) {});
    std::unique_ptr<SerialDevice> claimPort(int port) override;
    std::string deviceName(int port) const override {
        return comPortName(port == 2 ? names_.com2 : names_.com1).shown;
    }

  private:
    // CreateFileW, given up at its bound or once the program is asked to end.
    HANDLE openWithinTheBound(const ComPortName& name, const PortFailures& failures);

    CommCalls& calls_;
    SerialPortNames names_;
    WindowsPortWait& wait_;
    GiveBackDeadline giveBackBy_;
    OpeningNotice showOpening_;
};

// The host's real ports: COM1 is `portOption` when not empty, else as the environment names.
std::unique_ptr<WindowsSerialHost> makeWindowsSerialHost(const std::string& portOption,
                                                         WindowsPortWait& wait,
                                                         GiveBackDeadline giveBackBy,
                                                         OpeningNotice showOpening);

}  // namespace korvalin
