// Waiting without spinning: for input, for time, for a step of the host clock, or for a
// signal, whichever comes first.
#pragma once

#include <optional>

namespace korvalin {

class HostWait {
  public:
    // resize: the window changed size or the program was continued after a stop; stop: a
    // stop signal (other than the one nothing can catch) asks the program to stop.
    enum class Wake { timeout, input, clockStep, resize, termination, stop };

    virtual ~HostWait() = default;
    // Sleeps up to `seconds`. With `watchInput` a key or a byte of standard input ends it too.
    virtual Wake waitForEvent(double seconds, bool watchInput) = 0;
    // The termination signal that has arrived, if any.
    virtual std::optional<int> terminationSignal() const = 0;
    // Stops the program as the last stop signal asked, and returns once it is continued.
    virtual void stopUntilContinued() = 0;
};

}  // namespace korvalin
