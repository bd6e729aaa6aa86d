// How a COM port waits on Windows: inside the program's one wait, so that a closed window ends
// the port's wait too.
#pragma once

#include <windows.h>

#include "platform/host_wait.h"

namespace korvalin {

class WindowsPortWait {
  public:
    enum class Outcome { ready, timeout, ending };
    virtual ~WindowsPortWait() = default;
    // Until `ready` is signalled or `timeoutMs` have passed; `ending` once the host has asked
    // the program to end, at once even when `ready` is signalled too.
    virtual Outcome awaitPort(HANDLE ready, DWORD timeoutMs) = 0;
    // Why the program is ending, once awaitPort has said it is.
    virtual TerminationReason endingReason() const = 0;
};

}  // namespace korvalin
