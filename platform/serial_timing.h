// The waits every host's serial port makes the same way, on the host's own clock and sleep.
#pragma once

#include <cstdint>
#include <functional>

namespace korvalin {

struct PortClock {
    std::function<long long()> monotonicMs;
    std::function<void(int ms)> sleepMs;
};

// Asks `ready` every 10 ms until it says yes or `timeoutMs` has passed: false at the deadline.
bool pollUntilReady(const PortClock& clock, int timeoutMs, const std::function<bool()>& ready);

// How a drain ended: every byte left, its bound expired first, or the program was asked to end
// first.
enum class Drained { done, boundExpired, cutShort };

// A port's drain as it is given back: asks `everyByteLeft` every `pollMs` until it says yes or
// `deadlineMs` has passed, then sleeps for two character times at `speed`, within the deadline,
// so that the characters in the transmitter and an adapter's own small buffer leave the line
// too (nothing before the line is programmed, speed 0). `askedToEnd` is asked after each poll's
// pause; once it says yes the drain ends at once.
Drained drainBy(const PortClock& clock, long long deadlineMs, int pollMs, std::uint16_t speed,
                const std::function<bool()>& everyByteLeft,
                const std::function<bool()>& askedToEnd);

}  // namespace korvalin
