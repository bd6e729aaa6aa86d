// korvalin-avr-board FIRMWARE.elf
//
// Runs the clock board's firmware in a simulated ATmega328P, held to real time, with USART0
// bridged to a new pseudo-terminal and a DS1307 on the TWI bus. Prints "device PATH" first,
// then one line per event, and the DS1307's clock beside the host's time when asked (SIGUSR1)
// and when it ends (SIGTERM, SIGINT or SIGHUP).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "ds1307_clock.h"
#include "line_format.h"
#include "simulated_board.h"

namespace korvalin::avrboard {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::duration;
using std::chrono::nanoseconds;

// Simulated time given at the end to bytes already on their way through the receiver.
constexpr uint64_t settleCycles = SimulatedBoard::cpuHz / 10;
// The longest run of the simulation between two looks at the line: 10 ms of simulated time.
constexpr uint64_t maxStepCycles = SimulatedBoard::cpuHz / 100;

volatile sig_atomic_t endRequested = 0;
volatile sig_atomic_t clockAsked = 0;
void requestEnd(int) {
    endRequested = 1;
}
void askClock(int) {
    clockAsked = 1;
}

void say(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string hex(uint8_t byte) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", byte);
    return text;
}

std::string hexBytes(const uint8_t* bytes, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) {
            text += ' ';
        }
        text += hex(bytes[i]);
    }
    return text;
}

// The board's end of the line. The harness keeps the other side open itself, so the line stays
// up while senders open and close it.
struct PseudoTerminal {
    int master = -1;
    int slave = -1;
    std::string path;
};

PseudoTerminal openPseudoTerminal() {
    PseudoTerminal pty;
    pty.master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (pty.master < 0 || grantpt(pty.master) != 0 || unlockpt(pty.master) != 0) {
        throw std::runtime_error("cannot create a pseudo-terminal");
    }
    pty.path = ptsname(pty.master);
    pty.slave = open(pty.path.c_str(), O_RDWR | O_NOCTTY);
    if (pty.slave < 0) {
        throw std::runtime_error("cannot open " + pty.path);
    }
    return pty;
}

class Harness {
  public:
    Harness(SimulatedBoard& board, const PseudoTerminal& pty) : board_(board), pty_(pty) {
        board_.onTransmit = [this](uint8_t byte) {
            say("sent " + hex(byte));
            (void)!write(pty_.master, &byte, 1);
        };
        board_.onClockWrite = [](const RegisterWrite& w) {
            say("ds1307 write " + hex(w.first) + " " + hexBytes(w.bytes.data(), w.bytes.size()));
        };
    }

    // Runs until an end is requested, holding simulated time to real time.
    void runInRealTime(const sigset_t& waitMask) {
        start_ = Clock::now();
        bool behind = false;
        for (;;) {
            pollfd line{pty_.master, POLLIN, 0};
            const timespec slice{0, behind ? 0 : 1'000'000};
            ppoll(&line, 1, &slice, &waitMask);
            behind = !catchUp();
            reportUartChange();
            if (line.revents & POLLIN) {
                takeLineBytes();
            }
            if (clockAsked) {
                clockAsked = 0;
                reportClock();
            }
            if (endRequested) {
                return;
            }
        }
    }

    // Takes what is still on the line and lets the board finish with it, then reports.
    void finish() {
        takeLineBytes();
        realSeconds_ = duration<double>(Clock::now() - start_).count();
        while (!board_.receiverQueueEmpty()) {
            board_.runUntil(board_.cycle() + settleCycles);
        }
        board_.runUntil(board_.cycle() + settleCycles);
        reportUartChange();
        char text[128];
        std::snprintf(text, sizeof text,
                      "time simulated %.3f s real %.3f s free-running %.1fx real time",
                      simulatedSeconds_, realSeconds_, simulatedSeconds_ / busySeconds_);
        say(text);
        reportClock();
    }

  private:
    // The clock at the present simulated instant, beside the host's time at that instant: the
    // simulation is held to real time, so the instant lies as far from the start in real time.
    void reportClock() {
        const board::Ds1307Clock& clock = board_.timekeepingNow();
        auto instant = start_ + std::chrono::microseconds(board_.simulatedMicros());
        auto fromNow =
            std::chrono::duration_cast<std::chrono::microseconds>(instant - Clock::now());
        say(board::clockLine(clock, board::hostLocalNow() + fromNow.count()));
    }

    // Runs the board up to the present, in steps short enough that the line and the end
    // signals are still watched when the simulation cannot keep up. Returns false while behind.
    bool catchUp() {
        auto now = Clock::now();
        uint64_t target = uint64_t(nanoseconds(now - start_).count()) *
                          (SimulatedBoard::cpuHz / 1'000'000) / 1000;
        bool reached = target <= board_.cycle() + maxStepCycles;
        board_.runUntil(reached ? target : board_.cycle() + maxStepCycles);
        auto done = Clock::now();
        busySeconds_ += duration<double>(done - now).count();
        simulatedSeconds_ = double(board_.cycle()) / SimulatedBoard::cpuHz;
        return reached;
    }

    void reportUartChange() {
        std::string uart = describe(board_.uartFormat());
        if (uart != reportedUart_) {
            say("uart " + uart);
            reportedUart_ = uart;
        }
    }

    void takeLineBytes() {
        uint8_t bytes[256];
        ssize_t count;
        while ((count = read(pty_.master, bytes, sizeof bytes)) > 0) {
            for (ssize_t i = 0; i < count; ++i) {
                pass(bytes[i]);
            }
        }
    }

    // simavr delivers a byte whatever the two rates are; a real receiver at the wrong rate or
    // frame format sees garbage, so such a byte reaches the firmware with a framing error.
    void pass(uint8_t byte) {
        termios settings{};
        tcgetattr(pty_.master, &settings);
        FrameFormat line = lineFormat(settings);
        FrameFormat uart = board_.uartFormat();
        std::string lineText = describe(line);
        if (lineText != reportedLine_) {
            say("line " + lineText);
            reportedLine_ = lineText;
        }
        bool understood = boardReceives(line, uart);
        std::string mismatch =
            understood ? "" : "mismatch line " + lineText + " uart " + describe(uart);
        if (!mismatch.empty() && mismatch != reportedMismatch_) {
            say(mismatch);
        }
        reportedMismatch_ = mismatch;
        if (!uart.receiving) {
            say("byte " + hex(byte) + " lost");
            return;
        }
        board_.receive(byte, !understood);
        say("byte " + hex(byte) + (understood ? "" : " garbled"));
    }

    SimulatedBoard& board_;
    const PseudoTerminal& pty_;
    Clock::time_point start_;
    double busySeconds_ = 0;
    double simulatedSeconds_ = 0;
    double realSeconds_ = 0;
    std::string reportedUart_ = "off";
    std::string reportedLine_;
    std::string reportedMismatch_;
};

int run(const std::string& firmwarePath) {
    sigset_t handled, waitMask;
    sigemptyset(&handled);
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) {
        sigaddset(&handled, s);
        struct sigaction action {};
        action.sa_handler = s == SIGUSR1 ? askClock : requestEnd;
        sigaction(s, &action, nullptr);
    }
    // The signals are taken only inside the wait, so none is missed between checks.
    sigprocmask(SIG_BLOCK, &handled, &waitMask);

    SimulatedBoard board(firmwarePath);
    PseudoTerminal pty = openPseudoTerminal();
    say("device " + pty.path);
    Harness harness(board, pty);
    harness.runInRealTime(waitMask);
    harness.finish();
    return 0;
}

}  // namespace
}  // namespace korvalin::avrboard

// simavr keeps its core, interrupt lines and firmware image until the process ends; leak
// checking in sanitizer builds is for this program's own memory.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libsimavr.so\n";
}

int main(int argc, char** argv) {
    if (argc != 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: korvalin-avr-board FIRMWARE.elf\n");
        return 2;
    }
    try {
        return korvalin::avrboard::run(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "korvalin-avr-board: %s\n", e.what());
        return 1;
    }
}
