// Output that a descriptor takes only as fast as its reader reads: what is not taken yet is
// kept and passed on inside the program's one wait.
#pragma once

namespace korvalin {

class PendingOutput {
  public:
    virtual ~PendingOutput() = default;
    // The descriptor to wait on until it can take more, or -1 when nothing is waiting.
    virtual int waitingOn() = 0;
    // Passes on what the descriptor takes now, without waiting; called once the wait found it
    // ready, or failed.
    virtual void passOn() = 0;
};

}  // namespace korvalin
