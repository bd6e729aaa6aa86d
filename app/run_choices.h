// What the command line chooses for a run beyond its port.
#pragma once

namespace korvalin {

// A board that resets when the port opens listens for its boot loader for up to two seconds.
constexpr double defaultSettleSeconds = 2.0;
constexpr double longestSettleSeconds = 60.0;

struct RunChoices {
    // The space bar is taken no earlier than this long after the port opened.
    double settleSeconds = defaultSettleSeconds;
    // The date and time shown and sent are UTC's instead of the host's local time.
    bool utc = false;
};

}  // namespace korvalin
