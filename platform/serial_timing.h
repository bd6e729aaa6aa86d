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

// After the driver's queue is empty: sleeps for two character times at `speed`, within
// `deadlineMs`, so that the characters in the transmitter and an adapter's own small buffer
// leave the line too. Nothing before the line is programmed (speed 0).
void awaitLastCharacters(const PortClock& clock, std::uint16_t speed, long long deadlineMs);

}  // namespace korvalin
