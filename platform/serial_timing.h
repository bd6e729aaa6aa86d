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

// What a port tells of the bytes written to it: whether the driver's queue is empty, and
// whether the transmitter says it has sent its last character (false where it cannot say).
struct OutputState {
    bool queueEmpty;
    bool transmitterEmpty;
};

// How long an adapter may still hold `bytes` that the driver handed it, at `speed`: their
// time on the line and the adapter's USB latency.
int adapterHoldsMs(int bytes, std::uint16_t speed);

// A port's drain: reads `output` every `pollMs` until the driver's queue is empty or
// `deadlineMs` has passed. The queue empty, the bytes are out of the computer; where the
// transmitter does not say it is empty, the `handedOver` bytes written since the queue was
// last drained may still be in the adapter, and the drain goes on for adapterHoldsMs (within
// the deadline), ending as soon as the transmitter says empty. `askedToEnd` is asked after
// each poll's pause; once it says yes the drain ends at once.
Drained drainBy(const PortClock& clock, long long deadlineMs, int pollMs, int handedOver,
                std::uint16_t speed, const std::function<OutputState()>& output,
                const std::function<bool()>& askedToEnd);

}  // namespace korvalin
