/*
 * Both waits ask their condition before they look at the clock, so one that already holds succeeds
 * even with no time left. Each sleep is cut to the time that remains, and time spent inside the
 * condition counts against the deadline.
 */
#include "platform/serial_timing.h"

#include <algorithm>

namespace korvalin {
namespace {

constexpr int linePollMs = 10;
// A start bit, 8 data bits, a parity bit and two stop bits at most.
constexpr int bitsPerCharacter = 12;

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

Drained drainBy(const PortClock& clock, long long deadlineMs, int pollMs, std::uint16_t speed,
                const std::function<bool()>& everyByteLeft,
                const std::function<bool()>& askedToEnd) {
    while (!everyByteLeft()) {
        const long long left = deadlineMs - clock.monotonicMs();
        if (left <= 0) {
            return Drained::boundExpired;
        }
        // The last pause is shortened: with 4 ms left and a 10 ms poll it sleeps 4 ms.
        clock.sleepMs(static_cast<int>(std::min<long long>(left, pollMs)));
        if (askedToEnd()) {
            return Drained::cutShort;
        }
    }
    const long long left = deadlineMs - clock.monotonicMs();
    if (speed != 0 && left > 0) {
        // Rounded up to whole milliseconds: at 9600 the 24 bits give (24000 + 9599) / 9600 = 3 ms.
        const int characterPairMs = (2 * bitsPerCharacter * 1000 + speed - 1) / speed;
        clock.sleepMs(static_cast<int>(std::min<long long>(left, characterPairMs)));
    }
    return Drained::done;
}

}  // namespace korvalin
