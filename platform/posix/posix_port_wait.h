// How a serial port waits: inside the program's one wait, so that a signal that ends the
// program ends the port's wait too, and the screen and standard output are served meanwhile.
#pragma once

#include "platform/host_wait.h"

namespace korvalin {

class PortWait {
  public:
    enum class Outcome { ready, timeout, ending };
    virtual ~PortWait() = default;
    // Until `events` (poll's) are ready on `fd`, or `timeoutMs` have passed; with `fd` -1 only
    // the time counts. `ending` once the host has asked the program to end.
    virtual Outcome awaitPort(int fd, short events, int timeoutMs) = 0;
    // Milliseconds on a clock that no step of the date and time moves.
    virtual long long monotonicMs() = 0;
    // Why the program is ending, once awaitPort has said it is.
    virtual TerminationReason endingReason() const = 0;
};

}  // namespace korvalin
