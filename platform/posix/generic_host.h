// The generic POSIX host: what a system that gives no more than POSIX (and curses) is driven
// with, where Linux has its own (platform/linux/). Built on Linux too, where it is tested.
#pragma once

#include <string>
#include <vector>

#include "platform/host_texts.h"
#include "platform/posix/host_means.h"
#include "platform/posix/posix_host_wait.h"
#include "platform/posix/tty_rules.h"
#include "platform/serial_device.h"

namespace korvalin {

const HostTexts& genericHostTexts();

// The one wait: pselect, and the clocks compared once a frame to see the host clock set.
WaitMeans genericWaitMeans();

// /dev/fd/N, where the common Unixes name a process's descriptors, and a temporary file.
DescriptorMeans genericDescriptorMeans();

// What POSIX can tell of a terminal: a pseudo-terminal master and the system console by the
// device numbers of /dev/ptmx and /dev/console, one terminal by its node or its number. Who
// holds a port is not known beyond its claim; no stick parity.
const TtyRules& genericTtyRules();

// The serial ports in `dev` by the names the common Unixes give them: cu.* (macOS), ttyU*
// (the BSDs' USB adapters), ttyUSB* and ttyACM*; found by reading the folder, none opened. In
// the order of their names.
std::vector<FoundPort> findPortsByName(const std::string& dev);

// Sees the host clock set by how far its time of day has moved against the monotonic clock
// since the last look; `now` gives both, in seconds.
class ClockComparison final : public ClockStepWatch {
  public:
    struct Readings {
        double timeOfDay;
        double monotonic;
    };
    explicit ClockComparison(Readings (*now)());
    int descriptor() const override { return -1; }
    bool stepped() override;

  private:
    Readings (*now_)();
    double offset_;
};

// poll() made of pselect(), for descriptors below FD_SETSIZE: pselect waits with the mask, and
// poll, without waiting, then says what is ready.
int pollWithPselect(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask);

}  // namespace korvalin
