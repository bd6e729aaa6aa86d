// korvalin-avr-board FIRMWARE.elf
//
// Runs the clock board's firmware in a simulated ATmega328P, with USART0 bridged to a new
// pseudo-terminal and a DS1307 on the TWI bus. Prints "device PATH" first, then one line per
// event, and the DS1307's clock beside the host's time when asked (SIGUSR1) and when it ends
// (SIGTERM, SIGINT or SIGHUP).
//
// Simulated time runs from the harness's start on the host's monotonic clock. Each byte is
// stamped as it comes off the line and reaches the board's receiver at that simulated instant,
// however far the simulation lags behind; the simulation never runs ahead of real time.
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
#include "harness.h"
#include "line_format.h"
#include "line_printer.h"
#include "pseudo_terminal.h"
#include "simulated_board.h"

namespace korvalin::avrboard {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::duration;
using std::chrono::nanoseconds;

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

// The pseudo-terminal on one side, the harness on the other, real time between them.
class RealTimeBridge {
  public:
    RealTimeBridge(SimulatedBoard& board, const tools::PseudoTerminal& pty)
        : harness_(board, tools::printLine), pty_(pty) {
        board.onTransmit = [this](uint8_t byte) {
            char text[8];
            std::snprintf(text, sizeof text, "sent %02X", byte);
            tools::printLine(text);
            (void)!write(pty_.master(), &byte, 1);
        };
    }

    // Runs until an end is requested, never letting simulated time pass real time.
    void run(const sigset_t& waitMask) {
        start_ = Clock::now();
        bool behind = false;
        for (;;) {
            pollfd line{pty_.master(), POLLIN, 0};
            const timespec slice{0, behind ? 0 : 1'000'000};
            ppoll(&line, 1, &slice, &waitMask);
            if (line.revents & POLLIN) {
                takeLineBytes();
            }
            behind = !catchUp();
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
        const double realSeconds = duration<double>(Clock::now() - start_).count();
        const auto settleStart = Clock::now();
        harness_.settle();
        busySeconds_ += duration<double>(Clock::now() - settleStart).count();
        const double simulatedSeconds = double(harness_.board().cycle()) / SimulatedBoard::cpuHz;
        char text[128];
        std::snprintf(text, sizeof text,
                      "time simulated %.3f s real %.3f s free-running %.1fx real time",
                      simulatedSeconds, realSeconds, simulatedSeconds / busySeconds_);
        tools::printLine(text);
        reportClock();
    }

  private:
    uint64_t cycleAt(Clock::time_point instant) const {
        return uint64_t(nanoseconds(instant - start_).count()) *
               (SimulatedBoard::cpuHz / 1'000'000) / 1000;
    }

    // The clock at the present simulated instant, beside the host's time at that instant:
    // simulated time counts from the start as real time does, so the instant lies as far from
    // the start in real time, even while the simulation lags behind.
    void reportClock() {
        const auto instant = start_ + std::chrono::microseconds(harness_.board().simulatedMicros());
        const auto fromNow =
            std::chrono::duration_cast<std::chrono::microseconds>(instant - Clock::now());
        harness_.reportClock(board::hostLocalNow() + fromNow.count());
    }

    // Runs the board towards the present, in steps short enough that the line and the end
    // signals are still watched when the simulation cannot keep up. Returns false while behind.
    bool catchUp() {
        const auto now = Clock::now();
        const uint64_t target = cycleAt(now);
        const uint64_t cycle = harness_.board().cycle();
        const bool reached = target <= cycle + maxStepCycles;
        harness_.runUntil(reached ? target : cycle + maxStepCycles);
        busySeconds_ += duration<double>(Clock::now() - now).count();
        return reached;
    }

    // Each byte reaches the board at the simulated instant it came off the line, with the
    // settings the sender had programmed on the line then.
    void takeLineBytes() {
        uint8_t bytes[256];
        ssize_t count;
        while ((count = read(pty_.master(), bytes, sizeof bytes)) > 0) {
            const uint64_t cycle = cycleAt(Clock::now());
            termios settings{};
            tcgetattr(pty_.master(), &settings);
            for (ssize_t i = 0; i < count; ++i) {
                harness_.arrive(cycle, bytes[i], lineFormat(settings));
            }
        }
    }

    Harness harness_;
    const tools::PseudoTerminal& pty_;
    Clock::time_point start_;
    double busySeconds_ = 0;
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
    // The board's end of the line. The slave stays held, so the line stays up while senders
    // open and close it.
    const tools::PseudoTerminal pty;
    tools::printLine("device " + pty.path());
    RealTimeBridge bridge(board, pty);
    bridge.run(waitMask);
    bridge.finish();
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
