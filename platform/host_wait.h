// Waiting without spinning: for input, for time, for a step of the host clock, or for a
// signal, whichever comes first.
#pragma once

#include <optional>
#include <string>

namespace korvalin {

// Why the host asks the program to end before its time. Each host gives each its own exit
// status.
enum class TerminationReason {
    hangUp,        // the terminal or the window went away
    interrupted,   // an interrupt sent by another program
    quit,          // a quit sent by another program
    terminated,    // a request to end: another program's, logging off, shutting down
    outputClosed,  // the reader of standard output went away
    // Any other signal whose default action would end the program, where the host has them:
    // signal N is hostSignal(N), past this one.
    otherSignal,
};

constexpr TerminationReason hostSignal(int number) {
    return static_cast<TerminationReason>(static_cast<int>(TerminationReason::otherSignal) +
                                          number);
}

// The host asked the program to end, or standard output's reader has gone: thrown from
// wherever the program was waiting, so that it ends through its end sequence.
struct TerminationRequested {
    TerminationReason reason;
};

class HostWait {
  public:
    // resize: the window changed size or the program was continued after a stop; stop: a
    // stop signal (other than the one nothing can catch) asks the program to stop.
    enum class Wake { timeout, input, clockStep, resize, termination, stop };

    virtual ~HostWait() = default;
    // Sleeps up to `seconds`. With `watchInput` a key or a byte of standard input ends it too.
    // Output the screen or redirected standard output has not taken yet is passed on
    // meanwhile.
    virtual Wake waitForEvent(double seconds, bool watchInput) = 0;
    // Why the host asked the program to end, once it has.
    virtual std::optional<TerminationReason> termination() const = 0;
    // Stops the program as the last stop signal asked, and returns once it is continued.
    virtual void stopUntilContinued() = 0;
    // After the end: passes on the output not taken yet, until it is all taken or the program
    // is asked to end.
    virtual void passRemainingOutput() = 0;
    // From here on a signal acts on the program as on any other. Done once.
    virtual void giveSignalsBack() = 0;
    // Why waiting itself failed, in words, once it has: the program then ended as if its
    // terminal had gone, and is told to have failed.
    virtual std::optional<std::string> failure() const = 0;
};

}  // namespace korvalin
