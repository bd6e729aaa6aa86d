#pragma once

#include <signal.h>

#include "platform/host_wait.h"

namespace korvalin {

// Termination, stop, continue and resize signals are blocked for the whole run and let through
// only inside the wait, where their handlers just note them; the wait then reports them.
// SIGPIPE is ignored so a closed standard output shows as a failed write.
class LinuxHostWait : public HostWait {
  public:
    LinuxHostWait();
    ~LinuxHostWait() override;
    LinuxHostWait(const LinuxHostWait&) = delete;
    LinuxHostWait& operator=(const LinuxHostWait&) = delete;

    // The descriptor keys or redirected input arrive on; -1 for none.
    void watchInput(int descriptor);

    Wake waitForEvent(double seconds, bool watchInput) override;
    std::optional<TerminationReason> termination() const override;
    void stopUntilContinued() override;

  private:
    void armClockStepWatch();

    sigset_t startMask_{};
    sigset_t waitMask_{};
    int stopSignal_ = 0;  // the stop signal last reported
    int inputDescriptor_ = -1;
    bool inputIsTerminal_ = false;
    int clockStepDescriptor_ = -1;
};

}  // namespace korvalin
