/*
 * Supplies the Windows wording of the user's texts from one constant object, built on the first
 * call and shared by later ones.
 */
#include "platform/windows/windows_host_texts.h"

namespace korvalin {

const HostTexts& windowsHostTexts() {
    // The strings fill HostTexts by position, so their order matters.
    static const HostTexts texts{
        "COM3",
        "                     COM3, COM12 (korvalin --list shows them)\n",
        "COM1",
        "  0xC000013A  the window was closed, or Windows logged off or shut down\n"
        "  232    standard output's reader went away\n",
        "check the cable, and that Device Manager shows the adapter under Ports (COM & LPT)",
        "Full manual: korvalin.txt, beside korvalin.exe.\n",
    };
    return texts;
}

}  // namespace korvalin
