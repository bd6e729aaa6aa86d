#include "app/usage.h"

#include <string_view>

namespace korvalin {

CommandLine parseCommandLine(int argc, char** argv) {
    if (argc < 2) {
        return {CommandLine::Action::run, {}};
    }
    const std::string_view first = argv[1];
    CommandLine::Action action;
    if (first == "--help") {
        action = CommandLine::Action::help;
    } else if (first == "--version") {
        action = CommandLine::Action::version;
    } else {
        return {CommandLine::Action::usageError, "unknown argument '" + std::string(first) + "'"};
    }
    if (argc > 2) {
        return {CommandLine::Action::usageError,
                "unexpected argument '" + std::string(argv[2]) + "' after " + std::string(first)};
    }
    return {action, {}};
}

std::string usageText() {
    return "Usage: korvalin [--help | --version]\n"
           "\n"
           "Sets a DS1307 real-time-clock board from this computer's clock. korvalin shows\n"
           "the local date and time on a blue text screen; the space bar sends seconds,\n"
           "minutes, hours, day, month and two-digit year to the board as six packed-BCD\n"
           "bytes, 0.4 s apart, on serial port COM1 at 9600 baud, 8N1, DTR and RTS raised.\n"
           "Without arguments korvalin runs; no key but the space bar ends the display.\n"
           "\n"
           "Options:\n"
           "  --help       show this help and exit\n"
           "  --version    show the version and exit\n"
           "\n"
           "Environment:\n"
           "  KORVALIN_COM1  device of COM1, the board's port (default /dev/ttyS0)\n"
           "  KORVALIN_COM2  device of COM2 (default /dev/ttyS1)\n"
           "\n"
           "Exit status:\n"
           "  0      normal end\n"
           "  1      a failure was reported, or the terminal is too small\n"
           "  2      usage error\n"
           "  3      input ended before the space bar: nothing was sent\n"
           "  128+N  ended by signal N: 129 SIGHUP, 130 SIGINT, 131 SIGQUIT, 143 SIGTERM\n"
           "\n"
           "No board at hand? Start korvalin-board-sim and set KORVALIN_COM1 to the device\n"
           "it prints. Full manual: man korvalin, the korvalin(1) manual page.\n";
}

std::string versionText() {
    return "korvalin " KORVALIN_VERSION "\n";
}

}  // namespace korvalin
