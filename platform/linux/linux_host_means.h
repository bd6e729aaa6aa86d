// What Linux gives the POSIX code beyond POSIX: for the one wait ppoll, a timer that the
// kernel cancels whenever the host clock is set, and the signals Linux has beyond POSIX's; for
// the descriptors /proc/self/fd and files in memory.
#pragma once

#include "platform/posix/host_means.h"
#include "platform/posix/posix_host_wait.h"

namespace korvalin {

WaitMeans linuxWaitMeans();
DescriptorMeans linuxDescriptorMeans();

}  // namespace korvalin
