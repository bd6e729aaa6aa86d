// The way from curses to the terminal that never holds the program up: curses writes into a
// file of the program's own (in memory, where the host has that), and the program's wait passes
// that on to the terminal as fast as the terminal reads, through a file description of the
// program's own that never waits.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <functional>
#include <memory>

#include "platform/posix/host_means.h"
#include "platform/posix/pending_output.h"

namespace korvalin {

class TerminalOutput final : public PendingOutput {
  public:
    // The output to the terminal on `terminal`. Throws TerminalRefused when the descriptors or
    // the memory for it cannot be had; nothing for another failure.
    static std::unique_ptr<TerminalOutput> open(int terminal, const DescriptorMeans& means);
    ~TerminalOutput() override;
    TerminalOutput(const TerminalOutput&) = delete;
    TerminalOutput& operator=(const TerminalOutput&) = delete;

    // Where curses writes.
    FILE* stream() const { return stream_; }
    // The terminal, for the last words of a crash: its writes never wait.
    int writer() const { return writer_; }

    // True while bytes written to the stream have not all reached the terminal.
    bool behind();
    // Called each time the terminal has taken everything, so that what was held back while it
    // was behind can go now. What it writes is passed on too.
    void onCaughtUp(std::function<void()> catchUp) { catchUp_ = std::move(catchUp); }

    int waitingOn() override;
    void passOn() override;
    // Passes everything on, waiting up to `seconds` for the terminal to take it; what it has
    // not taken by then is dropped, so that nothing of the program's reaches it later.
    void passWithin(double seconds);

  private:
    TerminalOutput(int writer, bool writerShared, int screen, FILE* stream);
    // What has been written and not passed on yet.
    off_t waiting();
    void passWhatItTakes();
    void drop();

    int writer_;
    // The terminal's own description (the shell's), used only when it cannot be opened again:
    // its writes are kept small, so that they fit where the terminal says it has room.
    bool writerShared_;
    int screen_;  // the file curses writes into
    FILE* stream_;
    off_t passed_ = 0;
    bool gone_ = false;  // the terminal takes nothing more
    bool catchingUp_ = false;
    std::function<void()> catchUp_;
};

}  // namespace korvalin
