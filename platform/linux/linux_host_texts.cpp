/*
 * Builds the Linux wording once, on the first call, and hands every caller the same constant
 * object.
 */
#include "platform/linux/linux_host_texts.h"

namespace korvalin {

const HostTexts& linuxHostTexts() {
    // Entries match HostTexts' members by position; all are string_view, so two swapped ones would
    // still compile.
    static const HostTexts texts{
        "/dev/ttyUSB0",
        "                     /dev/ttyUSB0, /dev/ttyACM0 or a /dev/serial/by-id/ name\n",
        "/dev/ttyS0",
        "  128+N  ended by signal N: 129 SIGHUP, 130 SIGINT, 131 SIGQUIT, 143 SIGTERM\n",
        "check the cable, that the adapter's driver is loaded, and what dmesg says",
        "No board at hand? Start korvalin-board-sim and give korvalin --port with the\n"
        "device it prints. Full manual: man korvalin, the korvalin(1) manual page.\n",
    };
    return texts;
}

}  // namespace korvalin
