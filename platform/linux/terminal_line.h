// The way from curses to the terminal that never holds the program up: curses writes into a
// pipe, and a thread of its own passes that on to the terminal as fast as the terminal reads.
#pragma once

#include <cstdio>
#include <memory>

namespace korvalin {

class TerminalLine {
  public:
    // A line to the terminal on `terminal`; nothing when one cannot be set up.
    static std::unique_ptr<TerminalLine> open(int terminal);
    // Waits for the passing thread only when it has nothing left to pass on.
    ~TerminalLine();
    TerminalLine(const TerminalLine&) = delete;
    TerminalLine& operator=(const TerminalLine&) = delete;

    // Where curses writes.
    FILE* stream() const { return stream_; }
    // A descriptor on the terminal whose writes never wait, for the last words of a crash.
    int crashWriter() const;

    // Passes on what has been written to the stream so far.
    void send();
    // True when everything sent has reached the terminal.
    bool caughtUp() const;
    // Sends, then waits up to `seconds` for the terminal to take everything; true when it has.
    bool sendWithin(double seconds);

    struct Shared;

  private:
    TerminalLine(FILE* stream, std::shared_ptr<Shared> shared);

    FILE* stream_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace korvalin
