// A pseudo-terminal for the simulated boards, the tests and the benchmarks: the side that
// plays the board or the screen (the master), and the side a program opens as its port or
// its terminal (the slave).
#pragma once

#include <string>

namespace korvalin::tools {

// Both sides open and close-on-exec, the master never blocking. The slave is held open, so
// the line stays up while programs open and close it by its path. Closes what it still holds.
class PseudoTerminal {
  public:
    // Throws std::runtime_error, naming the call that failed, when none can be had.
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(PseudoTerminal&& other) noexcept;
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    int master() const { return master_; }
    // -1 once released.
    int slave() const { return slave_; }
    const std::string& path() const { return path_; }

    // Each hands its descriptor to the caller, who closes it from then on.
    int releaseMaster();
    int releaseSlave();

  private:
    void closeBoth();

    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

}  // namespace korvalin::tools
