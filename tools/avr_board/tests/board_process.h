// Test helpers: the harness as a child process, and a program run with its output captured.
// Every wait has a deadline; none is a fixed sleep.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvalin::avrboard::testing {

using std::chrono::milliseconds;

// The clock registers 00h-07h of a DS1307 that has just been powered up.
constexpr std::array<uint8_t, 8> powerOnRegisters = {0x80, 0x00, 0x00, 0x01,
                                                     0x01, 0x01, 0x00, 0x03};

struct Ended {
    int status;  // exit status, or 128 + signal
    std::vector<std::string> lines;
    std::optional<std::array<uint8_t, 8>> registers;  // from the last "clock" line

    bool hasLine(const std::string& line) const;
    int countLinesStartingWith(const std::string& prefix) const;
    std::string text() const;  // for failure messages
};

// korvalin-avr-board running a firmware image.
class BoardProcess {
  public:
    explicit BoardProcess(const std::string& firmware);
    BoardProcess(const BoardProcess&) = delete;
    BoardProcess& operator=(const BoardProcess&) = delete;
    ~BoardProcess();

    const std::string& device() const { return device_; }
    // The first line starting with prefix, waiting for it until the deadline.
    std::optional<std::string> waitForLineStartingWith(const std::string& prefix,
                                                       milliseconds deadline);
    // Asks the harness for its clock (SIGUSR1); the "clock" line it prints in answer.
    std::optional<std::string> askClock(milliseconds deadline);
    // Asks the harness to end (SIGTERM) and collects its report.
    Ended end();

  private:
    bool readSome(std::chrono::steady_clock::time_point until);
    std::optional<std::string> waitForLineFrom(
        std::size_t first, const std::function<bool(const std::string&)>& wanted,
        milliseconds deadline);

    pid_t pid_ = -1;
    int output_ = -1;
    std::string pending_;
    std::vector<std::string> lines_;
    std::string device_;
};

// Runs program with its arguments, standard input holding input, standard output and error to
// a file, in a new session with no controlling terminal, with extra environment variables.
struct ProgramRun {
    int status;
    std::string output;
};
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& input,
                      const std::map<std::string, std::string>& environment, milliseconds deadline);

}  // namespace korvalin::avrboard::testing
