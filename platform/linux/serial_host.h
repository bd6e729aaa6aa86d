// Serial ports on Linux: COM1 and COM2 are tty devices driven through termios.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/serial_device.h"
#include "runtime/errors.h"

namespace korvalin {

class SerialSyscalls;

struct SerialPaths {
    std::string com1;
    std::string com2;
};

// The host's own first and second serial ports.
inline const SerialPaths standardSerialPaths{"/dev/ttyS0", "/dev/ttyS1"};

// COM1 is the port the command line names, when it names one; otherwise, as COM2,
// KORVALIN_COM1 / KORVALIN_COM2 when set and not empty, else the standard ports.
SerialPaths serialPathsFrom(const std::function<const char*(const char* name)>& environment,
                            const std::string& portOption = {});

// Where a port's failure is recorded before it is raised.
struct PortFailures {
    std::string device;
    std::optional<PortProblem>* record;

    [[noreturn]] void raise(PortCause cause, ErrorNumber number) const;
    // With what else is known of the cause filled in first.
    [[noreturn]] void raise(PortCause cause, ErrorNumber number,
                            const std::function<void(PortProblem&)>& details) const;
};

class LinuxSerialHost final : public SerialHost {
  public:
    LinuxSerialHost(SerialSyscalls& calls, SerialPaths paths);
    std::unique_ptr<SerialDevice> claimPort(int port) override;
    const std::optional<PortProblem>& problem() const override { return problem_; }

  private:
    SerialSyscalls& calls_;
    SerialPaths paths_;
    std::optional<PortProblem> problem_;
};

// The host's real ports: COM1 is `portOption` when not empty, else as the environment names.
std::unique_ptr<SerialHost> makeLinuxSerialHost(const std::string& portOption);

}  // namespace korvalin
