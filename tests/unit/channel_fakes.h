// The channels the program writes the download to, recorded for tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/download.h"
#include "base/errors.h"
#include "fake_clock.h"

namespace korvalin::fakes {

struct HeldUp {
    int channel;
    double seconds;
    int lastByteSent;
};

// The channels as the program uses them: what was opened, and each byte with the time its
// write returned on `clock`. An open, a write, or the time a write takes, as a test asks.
class RecordingChannels : public ChannelOutput {
  public:
    explicit RecordingChannels(FakeClock& clock) : clock_(clock) {}
    void openSerialChannel(std::string_view spec, int channel) override {
        opened = std::string(spec) + " as " + std::to_string(channel);
        if (openFailure != 0) {
            raiseError(openFailure);
        }
    }
    void selectOutputChannel(int channel) override { selected = channel; }
    void writeChannelText(std::string_view text) override {
        ASSERT_EQ(selected, 1);
        if (bytes.size() == failingWrite) {
            raiseError(error::deviceUnavailable);
        }
        // A line that holds the byte: the write returns that long after the last one did.
        if (bytes.size() == heldWrite && !times.empty()) {
            clock_.advance(times.back() + heldUntil - clock_.monotonic);
        }
        for (char c : text) {
            bytes.push_back(static_cast<std::uint8_t>(c));
            times.push_back(clock_.monotonic);
        }
    }
    void endOutput() override { selected = 0; }
    // The line takes the bytes sendingTakes after the wait began, or never within the port's
    // bound when lineStops.
    void waitUntilSent(int channel) override {
        EXPECT_EQ(channel, 1);
        clock_.advance(sendingTakes);
        sentAt.push_back(clock_.monotonic);
        if (lineStops) {
            raisePortFailure(error::deviceTimeout, {"COM1", PortCause::lineStopped, 0, "", ""});
        }
    }
    void noteDownloadHeldUp(int channel, double seconds, int lastByteSent) override {
        heldUp.push_back({channel, seconds, lastByteSent});
    }

    std::string opened;
    ErrorNumber openFailure = 0;
    std::vector<std::uint8_t> bytes;
    std::vector<double> times;
    std::vector<HeldUp> heldUp;
    int selected = 0;
    std::size_t failingWrite = 6;  // the write (0 to 5) that fails, as a port gone would
    std::size_t heldWrite = 6;     // the write (1 to 5) that returns heldUntil after the last
    double heldUntil = 0;
    std::vector<double> sentAt;  // when each wait until sent returned or failed
    double sendingTakes = 0;
    bool lineStops = false;

  private:
    FakeClock& clock_;
};

}  // namespace korvalin::fakes
