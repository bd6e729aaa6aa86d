// korvalin on any other POSIX system: the composition root, choosing the generic POSIX answers
// and handing them to the POSIX parts.
#include "app/main/posix_run.h"
#include "platform/posix/generic_host.h"

int main(int argc, char** argv) {
    using namespace korvalin;
    return runOnPosixHost(
        argc, argv,
        {genericHostTexts(), signalExitStatus, [] { return findPortsByName("/dev"); },
         genericWaitMeans, genericDescriptorMeans(), genericTtyRules()});
}
