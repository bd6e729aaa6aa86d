// The far end of korvalin's serial line for end-to-end tests: the simulated DS1307 board
// program, or a bare pseudo-terminal the test holds itself.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "posix_util.h"
#include "pseudo_terminal.h"
#include "terminal_session.h"

namespace korvalin::e2e {

// korvalin-board-sim running in the background. Its first line names the pty it serves; when
// it ends (SIGTERM) it prints its report.
class BoardSimulator {
  public:
    // The built simulator, or empty when this build has none (tests then skip).
    static std::string programPath();

    // Starts the simulator with these extra arguments and waits for its device line. Throws
    // std::runtime_error when it cannot start or names no device within `timeout`.
    explicit BoardSimulator(std::vector<std::string> arguments = {},
                            Timeout timeout = std::chrono::seconds(5));
    ~BoardSimulator();  // kills it with SIGKILL if it still runs
    BoardSimulator(const BoardSimulator&) = delete;
    BoardSimulator& operator=(const BoardSimulator&) = delete;

    pid_t pid() const { return pid_; }
    // The device for KORVALIN_COM1, e.g. "/dev/pts/7".
    const std::string& devicePath() const { return device_; }

    // Sends SIGTERM and reads its report until it ends; its exit status (128 + signal when a
    // signal killed it), or nothing when it still runs at the deadline.
    std::optional<int> stop(Timeout timeout = std::chrono::seconds(5));
    // Waits until a line starting with `prefix` has been printed.
    bool waitForLine(std::string_view prefix, Timeout timeout);

    // Every line printed after the device line, without line ends.
    const std::vector<std::string>& reportLines() const { return lines_; }
    std::vector<std::string> linesStartingWith(std::string_view prefix) const;
    // The values of the "byte N HH ..." lines, in order.
    std::vector<std::uint8_t> bytes() const;
    // The rest of the "line ..." line, e.g. "9600 8N1 raw".
    std::optional<std::string> lineSettings() const;
    // The name=value pairs of the "registers ..." line, e.g. {"seconds", "07"}.
    std::map<std::string, std::string> registers() const;
    // The whole report, for failure messages.
    std::string dump() const;

  private:
    // One wait of at most `timeout` for output, then reads it; false once it has ended.
    bool readSome(Timeout timeout);
    void splitLines();

    pid_t pid_ = -1;
    FileDescriptor output_;
    std::string pending_;
    std::string device_;
    std::vector<std::string> lines_;
    std::optional<int> exitStatus_;
};

// A pseudo-terminal the test holds: korvalin writes to its slave as to a serial port, and the
// test reads what arrived and the line settings from the master.
class HeldPort {
  public:
    // The device for KORVALIN_COM1.
    const std::string& devicePath() const { return port_.path(); }
    // Everything received so far.
    const std::string& received();
    bool waitForBytes(std::size_t count, Timeout timeout);
    // The line settings as the program left them on the slave.
    termios lineModes() const;

  private:
    tools::PseudoTerminal port_;  // its slave held: the line stays up between open and close
    std::string received_;
};

}  // namespace korvalin::e2e
