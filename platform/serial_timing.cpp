#include "platform/serial_timing.h"

#include <algorithm>

namespace korvalin {
namespace {

constexpr int linePollMs = 10;
// A start bit, 8 data bits, a parity bit and two stop bits at most.
constexpr int bitsPerCharacter = 12;
// Once the driver's queue is empty, a USB adapter has taken the bytes into its own buffer and
// puts them on the line at once; what it may add is its own handling and the USB frames
// around it, well inside an FTDI chip's latency timer at its default of 16 ms. That timer (up
// to 255 ms) holds back only what the adapter sends the computer, its line status among it,
// never the bytes it sends the board: a status that is that late, or never says empty, must
// not hold the drain that long.
constexpr int adapterLatencyMs = 16;

// Sleeps for `ms` at most, within `untilMs`; false when the program was asked to end.
bool pause(const PortClock& clock, long long untilMs, int ms,
           const std::function<bool()>& askedToEnd) {
    const long long left = untilMs - clock.monotonicMs();
    clock.sleepMs(static_cast<int>(std::clamp<long long>(left, 0, ms)));
    return !askedToEnd();
}

}  // namespace

bool pollUntilReady(const PortClock& clock, int timeoutMs, const std::function<bool()>& ready) {
    const long long deadline = clock.monotonicMs() + timeoutMs;
    for (;;) {
        if (ready()) {
            return true;
        }
        const long long left = deadline - clock.monotonicMs();
        if (left <= 0) {
            return false;
        }
        clock.sleepMs(static_cast<int>(std::min<long long>(left, linePollMs)));
    }
}

int adapterHoldsMs(int bytes, std::uint16_t speed) {
    const int lineMs = speed == 0 ? 0 : (bytes * bitsPerCharacter * 1000 + speed - 1) / speed;
    return lineMs + adapterLatencyMs;
}

Drained drainBy(const PortClock& clock, long long deadlineMs, int pollMs, int handedOver,
                std::uint16_t speed, const std::function<OutputState()>& output,
                const std::function<bool()>& askedToEnd) {
    OutputState state = output();
    while (!state.queueEmpty) {
        if (clock.monotonicMs() >= deadlineMs) {
            return Drained::boundExpired;
        }
        if (!pause(clock, deadlineMs, pollMs, askedToEnd)) {
            return Drained::cutShort;
        }
        state = output();
    }
    if (handedOver == 0) {
        return Drained::done;
    }
    const long long heldUntil =
        std::min(deadlineMs, clock.monotonicMs() + adapterHoldsMs(handedOver, speed));
    while (!state.transmitterEmpty && clock.monotonicMs() < heldUntil) {
        if (!pause(clock, heldUntil, pollMs, askedToEnd)) {
            return Drained::cutShort;
        }
        state = output();
    }
    return Drained::done;
}

}  // namespace korvalin
