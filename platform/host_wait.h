// Waiting without spinning: for input, for time, for a step of the host clock, or for a
// signal, whichever comes first.
#pragma once

#include <optional>

namespace korvalin {

class HostWait {
  public:
    enum class Wake { timeout, input, clockStep, resize, termination };

    virtual ~HostWait() = default;
    // Sleeps up to `seconds`. With `watchInput` a key or a byte of standard input ends it too.
    virtual Wake waitForEvent(double seconds, bool watchInput) = 0;
    // The termination signal that has arrived, if any.
    virtual std::optional<int> terminationSignal() const = 0;
};

}  // namespace korvalin
