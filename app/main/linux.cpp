// korvalin on Linux: the composition root, choosing what Linux has beyond POSIX and handing it
// to the POSIX parts.
#include "app/main/posix_run.h"
#include "platform/linux/linux_host_means.h"
#include "platform/linux/linux_host_texts.h"
#include "platform/linux/linux_serial_ports.h"
#include "platform/linux/linux_tty_rules.h"

int main(int argc, char** argv) {
    using namespace korvalin;
    return runOnPosixHost(
        argc, argv,
        {linuxHostTexts(), signalExitStatus, [] { return findSerialPorts(hostSystemRoots()); },
         linuxWaitMeans, linuxDescriptorMeans(), linuxTtyRules()});
}
