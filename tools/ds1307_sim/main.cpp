// korvalin-board-sim: the far end of korvalin's serial line, standing in for a DS1307 clock
// board. It records every byte with its arrival time and, when it stops, reports what a board
// would have set its clock to. The output format is described in README.md beside this file.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "download_decoder.h"
#include "line_printer.h"
#include "line_settings.h"
#include "pseudo_terminal.h"

namespace {

using korvalin::board::Micros;
using korvalin::board::ReceivedByte;
using korvalin::tools::printLine;

constexpr int statusUsage = 2;
constexpr int statusFailure = 1;

const char* const usage =
    "usage: korvalin-board-sim [--device PATH] [--raw] [--never-read] [--exit-after N]\n"
    "  (no --device)    create a pseudo-terminal and print its path as \"device PATH\"\n"
    "  --device PATH    listen on this serial device instead (programmed 9600 8N1 raw)\n"
    "  --raw            set the clock to the bytes as received, not advanced by their age\n"
    "  --never-read     never read the line (a board that is stuck)\n"
    "  --exit-after N   stop once N bytes have arrived and the line has been quiet 1 s\n"
    "Prints its clock on SIGUSR1. Stops on SIGTERM, SIGINT or SIGHUP; then prints its report.\n";

struct Options {
    std::optional<std::string> device;
    korvalin::board::Setting setting = korvalin::board::Setting::likeTheFirmware;
    bool neverRead = false;
    // Unset means listening until a stop signal; parseOptions refuses 0.
    std::optional<std::size_t> exitAfter;
};

// Ends the run when thrown: main prints the text to stderr and returns statusFailure.
struct Failure {
    std::string what;
};

// Takes the reason from errno, so nothing that may change errno can come between the failed call
// and this one. Callers whose failure leaves errno unset store EIO first.
[[noreturn]] void fail(const std::string& what) {
    throw Failure{what + ": " + std::strerror(errno)};
}

// Returns nothing for a command line it cannot use. An option whose value is missing fails the i +
// 1 < argc test, falls through to the last branch and is refused like an unknown one.
std::optional<Options> parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--device" && i + 1 < argc) {
            options.device = argv[++i];
        } else if (arg == "--raw") {
            options.setting = korvalin::board::Setting::asReceived;
        } else if (arg == "--never-read") {
            options.neverRead = true;
        } else if (arg == "--exit-after" && i + 1 < argc) {
            const std::string_view count = argv[++i];
            std::size_t value = 0;
            const auto [end, error] = std::from_chars(count.begin(), count.end(), value);
            // The number must fill the whole argument: "5x" parses as 5 but stops at the x, so end
            // is short of count.end() and it is refused.
            if (error != std::errc{} || end != count.end() || value == 0) {
                return std::nullopt;
            }
            options.exitAfter = value;
        } else {
            return std::nullopt;
        }
    }
    // A board that never reads cannot count what it received.
    if (options.neverRead && options.exitAfter) {
        return std::nullopt;
    }
    return options;
}

// The handlers do nothing but set these flags; listen acts on them after ppoll returns, in
// ordinary code where reading and printing are allowed.
volatile sig_atomic_t stopSignal = 0;
volatile sig_atomic_t clockAsked = 0;

void onStopSignal(int signal) {
    stopSignal = signal;
}

void onClockAsked(int) {
    clockAsked = 1;
}

// Whole microseconds: 2 s and 345678 ns give 2000345. Setting the host's wall clock does not move
// this one, so the gaps between arrivals stay true.
Micros monotonicNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return Micros{now.tv_sec} * 1'000'000 + now.tv_nsec / 1000;
}

// The line the board listens on. For a pseudo-terminal the board also holds the other side
// open, so the line stays up while korvalin opens and closes it; what korvalin programmed on
// that side can be read through the master.
struct Line {
    int fd = -1;
    int slaveFd = -1;
    std::string path;

    // A side still at -1 was not opened, as when opening the line throws part way, and is skipped.
    ~Line() {
        if (slaveFd >= 0) {
            close(slaveFd);
        }
        if (fd >= 0) {
            close(fd);
        }
    }
};

void openPseudoTerminal(Line& line) {
    try {
        korvalin::tools::PseudoTerminal pty;
        line.path = pty.path();
        // Releasing both sides leaves pty nothing to close when it goes out of scope; the Line
        // closes them from here on.
        line.slaveFd = pty.releaseSlave();
        line.fd = pty.releaseMaster();
    } catch (const std::runtime_error& failure) {
        throw Failure{failure.what()};
    }
}

void openDevice(Line& line, const std::string& path) {
    line.path = path;
    // Without O_NONBLOCK the open itself could wait for a carrier signal; CLOCAL, which ignores
    // carrier, is only set further down.
    line.fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (line.fd < 0) {
        fail("open " + path);
    }
    termios settings{};
    if (tcgetattr(line.fd, &settings) != 0) {
        fail(path);
    }
    // cfmakeraw gives eight data bits and no parity but leaves the stop bits, hardware flow
    // control and IXOFF as they were, so these are cleared separately.
    cfmakeraw(&settings);
    cfsetspeed(&settings, B9600);
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cflag &= ~(CRTSCTS | CSTOPB | PARENB);
    settings.c_iflag &= ~(IXON | IXOFF);
    if (tcsetattr(line.fd, TCSANOW, &settings) != 0) {
        fail("tcsetattr " + path);
    }
    // Drops bytes that came in before the new settings took effect, so they cannot be counted as
    // part of a download.
    tcflush(line.fd, TCIFLUSH);
}

void printLineSettings(const Line& line) {
    termios settings{};
    if (tcgetattr(line.fd, &settings) != 0) {
        fail("tcgetattr " + line.path);
    }
    printLine(korvalin::board::lineText(settings));
    printLine(korvalin::board::controlText(settings));
}

// Reads what has arrived, printing each byte as it comes.
void readAvailable(const Line& line, std::vector<ReceivedByte>& bytes) {
    // Reads until the line is empty, which only EAGAIN reports, so the descriptor has to be
    // non-blocking or this would hang after the last byte.
    for (;;) {
        unsigned char buffer[256];
        const ssize_t count = read(line.fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0 && errno == EAGAIN) {
            return;
        }
        if (count == 0) {
            errno = EIO;  // the line went away
        }
        if (count <= 0) {
            fail("read " + line.path);
        }
        // Taken once per read, so bytes that arrive in one read share an arrival time and show no
        // gap between them.
        const Micros arrival = monotonicNow();
        // Waiting for the first byte shows the settings the sender had programmed by then. Later
        // bytes do not print them again, and report prints them only if no byte came.
        if (bytes.empty()) {
            printLineSettings(line);
        }
        for (ssize_t i = 0; i < count; ++i) {
            bytes.push_back({buffer[i], arrival});
            printLine(korvalin::board::byteLine(bytes, bytes.size() - 1));
        }
    }
}

// Fills waitMask with the mask that ppoll installs while it waits: the one the process started
// with, less the handled signals.
void installSignalHandlers(sigset_t& waitMask) {
    constexpr int handled[] = {SIGTERM, SIGINT, SIGHUP, SIGUSR1};
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : handled) {
        sigaddset(&signals, signal);
    }
    // Blocked except inside the wait, so a signal can never slip in between the flag check
    // and the wait.
    if (sigprocmask(SIG_BLOCK, &signals, &waitMask) != 0) {
        fail("sigprocmask");
    }
    for (const int signal : handled) {
        struct sigaction action {};
        action.sa_handler = signal == SIGUSR1 ? onClockAsked : onStopSignal;
        sigemptyset(&action.sa_mask);
        // The process may have been started with this signal already blocked; left in the mask, it
        // could not wake the wait.
        sigdelset(&waitMask, signal);
        if (sigaction(signal, &action, nullptr) != 0) {
            fail("sigaction");
        }
    }
}

// Listens until a stop signal, or until --exit-after is satisfied.
void listen(const Options& options, const Line& line, const sigset_t& waitMask,
            std::vector<ReceivedByte>& bytes) {
    while (stopSignal == 0) {
        timespec timeout{};
        timespec* wait = nullptr;
        // The quiet time runs from the latest byte, so each new one restarts it. With the last
        // byte at 5000000 and the time now 5400000, left is 600000 and the timeout becomes 0 s and
        // 600000000 ns. Otherwise wait stays null and ppoll has no time limit.
        if (options.exitAfter && bytes.size() >= *options.exitAfter) {
            const Micros left =
                bytes.back().arrival + korvalin::board::downloadGap - monotonicNow();
            if (left <= 0) {
                return;
            }
            timeout = {.tv_sec = left / 1'000'000, .tv_nsec = (left % 1'000'000) * 1000};
            wait = &timeout;
        }
        pollfd input{.fd = line.fd, .events = POLLIN, .revents = 0};
        // With a count of 0 ppoll ignores the line and wakes only for signals, so unread bytes
        // pile up for report to count.
        const nfds_t count = options.neverRead ? 0 : 1;
        const int ready = ppoll(&input, count, wait, &waitMask);
        // EINTR means a handler ran; the flags say which, so it is not a failure.
        if (ready < 0 && errno != EINTR) {
            fail("ppoll");
        }
        if (ready > 0) {
            // A hangup or error without input would make each following ppoll return at once, so
            // the loop stops here instead of spinning.
            if ((input.revents & POLLIN) == 0) {
                errno = EIO;
                fail("line " + line.path);
            }
            readAvailable(line, bytes);
        }
        if (clockAsked) {
            // Cleared before the work. The signal is blocked here, so another request made
            // meanwhile stays pending until the next ppoll and gets a clock line of its own.
            clockAsked = 0;
            if (!options.neverRead) {
                // A wait ended by a signal does not say whether input is ready, so the line is
                // read first and the clock takes in bytes that arrived before the request.
                readAvailable(line, bytes);
            }
            // No clock is kept between requests; clockAt works it out afresh from all the bytes
            // received so far.
            printLine(korvalin::board::clockLine(
                korvalin::board::clockAt(bytes, monotonicNow(), options.setting),
                korvalin::board::hostLocalNow()));
        }
    }
}

void report(const Options& options, const Line& line, const std::vector<ReceivedByte>& bytes) {
    if (options.neverRead) {
        printLineSettings(line);
        int unread = 0;
        // Asks the driver how many bytes are waiting without taking them off the line.
        if (ioctl(line.fd, FIONREAD, &unread) != 0) {
            fail("FIONREAD " + line.path);
        }
        printLine("unread " + std::to_string(unread));
        printLine("end");
        return;
    }
    if (bytes.empty()) {
        printLineSettings(line);
    }
    for (const std::string& text : korvalin::board::summaryLines(
             bytes, monotonicNow(), korvalin::board::hostLocalNow(), options.setting)) {
        printLine(text);
    }
}

int run(const Options& options) {
    // Before the device line is out: whoever reads it may signal at once.
    sigset_t waitMask;
    installSignalHandlers(waitMask);
    Line line;
    if (options.device) {
        openDevice(line, *options.device);
    } else {
        openPseudoTerminal(line);
    }
    // Covers both ways of opening the line, since readAvailable depends on it; F_GETFL keeps the
    // other flags.
    if (fcntl(line.fd, F_SETFL, fcntl(line.fd, F_GETFL) | O_NONBLOCK) != 0) {
        fail("fcntl " + line.path);
    }
    printLine("device " + line.path);

    std::vector<ReceivedByte> bytes;
    listen(options, line, waitMask, bytes);
    if (!options.neverRead) {
        readAvailable(line, bytes);  // what came in with the stop signal
    }
    report(options, line, bytes);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Accepted only as the sole argument; beside others, parseOptions refuses it as unknown and
    // the exit status is 2.
    if (argc == 2 && std::string_view(argv[1]) == "--help") {
        std::fputs(usage, stdout);
        return 0;
    }
    const std::optional<Options> options = parseOptions(argc, argv);
    if (!options) {
        std::fputs(usage, stderr);
        return statusUsage;
    }
    try {
        return run(*options);
    } catch (const Failure& failure) {
        std::fprintf(stderr, "korvalin-board-sim: %s\n", failure.what.c_str());
        return statusFailure;
    }
}
