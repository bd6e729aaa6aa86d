#pragma once

#include <poll.h>
#include <signal.h>

#include <memory>
#include <span>
#include <vector>

#include "platform/host_wait.h"
#include "platform/posix/pending_output.h"
#include "platform/posix/posix_port_wait.h"

namespace korvalin {

// The program's one wait: every signal that ends, stops, continues or resizes the program is
// blocked for the whole run and let through only inside it (the poll with the wait's mask), where
// the handlers just note them; the wait then reports them. While it waits for a key, the next
// second, the serial line or time alone, it passes on the output that the terminal and a
// redirected standard output have not taken yet. SIGPIPE is ignored so a closed standard
// output shows as a failed write.
// Sees the host clock set while the program waits.
class ClockStepWatch {
  public:
    virtual ~ClockStepWatch() = default;
    // Readable once the host clock has been set; -1 for a watch that has none.
    virtual int descriptor() const = 0;
    // Whether the host clock was set since the last call: asked when the descriptor is
    // readable, and, for a watch without one, each time a wait for the next frame ends.
    virtual bool stepped() = 0;
};

// What the one wait is made of beyond what POSIX gives every host.
struct WaitMeans {
    // The host's signals beyond POSIX's whose default action would end the program.
    std::vector<int> moreEndingSignals;
    // poll(), with `mask` the signal mask only while it waits, set and put back with the wait
    // as one step, so that no signal can come between a look at the notes and the sleep.
    int (*pollWithMask)(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask);
    std::unique_ptr<ClockStepWatch> clockSteps;
};

// The signals the wait takes as a request to end: every one whose default action would end the
// program, POSIX's, every real-time one and `more`, less those the program keeps as they are:
// SIGKILL, which nothing can catch; SIGPIPE, ignored so that a closed output shows as a failed
// write; the crash signals, whose handler (crash_restore) cannot return to the wait. Each once,
// in the order of their numbers.
std::vector<int> endingSignals(std::span<const int> more);

// As the shell shows a program that a signal ended: 128 + the signal's number.
int signalExitStatus(TerminationReason reason);

class PosixHostWait final : public HostWait, public PortWait {
  public:
    explicit PosixHostWait(WaitMeans means);
    ~PosixHostWait() override;
    PosixHostWait(const PosixHostWait&) = delete;
    PosixHostWait& operator=(const PosixHostWait&) = delete;

    // The descriptor keys or redirected input arrive on; -1 for none.
    void watchInput(int descriptor);
    // The terminal the program draws on, whose foreground decides whether the program may run.
    void watchTerminal(int descriptor) { terminal_ = descriptor; }
    // Output passed on while the program waits, until stopPassing.
    void passOutput(PendingOutput& output);
    void stopPassing(PendingOutput& output);

    Wake waitForEvent(double seconds, bool watchInput) override;
    std::optional<TerminationReason> termination() const override;
    // Once continued in the background, stops again until brought to the foreground.
    void stopUntilContinued() override;

    Outcome awaitPort(int fd, short events, int timeoutMs) override;
    long long monotonicMs() override;
    TerminationReason endingReason() const override;

    // Before the terminal is taken: while another process group holds the terminal's
    // foreground, the program stops itself (SIGTTOU) as full-screen programs do. Throws
    // TerminationRequested when it is asked to end meanwhile.
    void stopWhileInTheBackground();
    // Waits until the output passed on is all taken, or the program is asked to end.
    void passRemainingOutput() override;
    // Puts the signals' actions and mask back as they were found. The destructor does it too.
    void giveSignalsBack() override;
    // A wait on descriptors does not fail.
    std::optional<std::string> failure() const override { return std::nullopt; }

  private:
    enum class Found { deadline, input, clockStep, port, signal };
    struct Watch {
        bool screen = false;  // keys, the clock and the signals that stop, continue or resize
        bool input = false;
        int port = -1;
        short portEvents = 0;
    };
    Found waitUntil(double deadline, const Watch& watch);
    Wake reportSignal();
    // Stops with the default action of `signal`, held until then so it is the only one
    // delivered; false when the system did not stop the program (an orphaned process group,
    // which nobody can bring back to the foreground).
    bool stopWith(int signal);
    void stopInTheBackgroundUntilForeground();
    void letPendingSignalsIn();

    sigset_t startMask_{};
    sigset_t waitMask_{};
    std::vector<std::pair<int, struct sigaction>> foundActions_;
    bool signalsGivenBack_ = false;
    int stopSignal_ = 0;  // the stop signal last reported
    int inputDescriptor_ = -1;
    bool inputIsTerminal_ = false;
    short inputEvents_ = 0;  // what the wait last found on the input
    int terminal_ = -1;
    WaitMeans means_;
    std::vector<int> endingSignals_;
    std::vector<PendingOutput*> outputs_;
};

}  // namespace korvalin
