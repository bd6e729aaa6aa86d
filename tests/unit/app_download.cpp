#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/call_sites.h"
#include "app/download.h"
#include "base/errors.h"
#include "channel_fakes.h"
#include "console/text_console.h"
#include "fake_clock.h"
#include "platform/null_terminal.h"

namespace korvalin {
namespace {

using fakes::HeldUp;
using fakes::RecordingChannels;

TEST(EncodeBcd, PacksTwoDecimalDigits) {
    const std::pair<std::int16_t, std::int16_t> cases[] = {
        {0, 0x00}, {7, 0x07}, {9, 0x09}, {10, 0x10}, {24, 0x24}, {59, 0x59}, {99, 0x99}, {-1, -1},
    };
    for (const auto& [value, encoded] : cases) {
        std::int16_t working = value;
        encodeBcd(working);
        EXPECT_EQ(working, encoded) << value;
    }
}

// A pause clock whose time of day is a function of the monotonic time since the start.
class ScriptedPauseClock : public PauseClock {
  public:
    explicit ScriptedPauseClock(std::function<double(double)> timeOfDay)
        : timeOfDay_(std::move(timeOfDay)) {}
    float secondsSinceMidnight() override { return static_cast<float>(timeOfDay_(elapsed)); }
    double monotonicSeconds() override { return elapsed; }
    void sleepFor(double seconds) override {
        ASSERT_GT(seconds, 0) << "a pause must sleep, never spin";
        elapsed += seconds;
        ++sleeps;
    }
    double elapsed = 0;
    int sleeps = 0;

  private:
    std::function<double(double)> timeOfDay_;
};

// The time of day in hundredths, as the host's time service gives it.
double hundredthsFrom(double start, double elapsed) {
    return std::floor((start + elapsed) * 100 + 1e-9) / 100;
}

struct PauseCase {
    const char* name;
    std::function<double(double)> timeOfDay;
};

class PauseLength : public ::testing::TestWithParam<PauseCase> {};

TEST_P(PauseLength, LastsFourHundredToFourHundredTenMilliseconds) {
    ScriptedPauseClock clock(GetParam().timeOfDay);
    pauseSeconds(pacingInterval, clock);
    EXPECT_GT(clock.elapsed, 0.4) << GetParam().name;
    EXPECT_LE(clock.elapsed, double{pacingInterval} + 0.005 + 1e-9) << GetParam().name;
    EXPECT_LE(clock.sleeps, 5) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Clocks, PauseLength,
    ::testing::Values(
        PauseCase{"on a whole second", [](double t) { return hundredthsFrom(50000.00, t); }},
        PauseCase{"between hundredths", [](double t) { return hundredthsFrom(50000.005, t); }},
        PauseCase{"across midnight",
                  [](double t) { return std::fmod(hundredthsFrom(86399.80, t), 86400.0); }},
        PauseCase{"clock stepped forward an hour",
                  [](double t) { return hundredthsFrom(t < 0.1 ? 3600.0 : 7200.0, t); }},
        PauseCase{"clock stepped back an hour",
                  [](double t) { return hundredthsFrom(t < 0.1 ? 7200.0 : 3600.0, t); }},
        PauseCase{"clock standing still", [](double) { return 1234.56; }}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        }
        return name;
    });

TEST(Pause, AReadingEqualToTheDeadlineDoesNotEndIt) {
    // From 0.0 the deadline is exactly 0.4f; the time of day then stays on it.
    ScriptedPauseClock clock([](double t) { return t < 0.3 ? 0.0 : double{0.4f}; });
    pauseSeconds(pacingInterval, clock);
    // Only the monotonic cap ends it.
    EXPECT_GE(clock.elapsed, double{pacingInterval} + 0.005 - 1e-9);
}

TEST(Pause, EndsAtTheFirstReadingPastTheDeadline) {
    ScriptedPauseClock clock([](double t) { return t < 0.3 ? 0.0 : 0.41; });
    pauseSeconds(pacingInterval, clock);
    EXPECT_GT(clock.elapsed, 0.4);
    EXPECT_LT(clock.elapsed, 0.41);
}

// The time of day starts again from 0 at midnight: the first reading past the deadline, 0.20
// of the new day, ends the pause, not the cap on its length.
TEST(Pause, AcrossMidnightEndsAtTheFirstReadingPastTheDeadline) {
    ScriptedPauseClock clock(
        [](double t) { return std::fmod(hundredthsFrom(86399.80, t), 86400.0); });
    pauseSeconds(pacingInterval, clock);
    EXPECT_GT(clock.elapsed, 0.4);
    EXPECT_LT(clock.elapsed, 0.402);
}

// A host clock whose sleeps can last longer than asked, as when the program is stopped and
// continued later, or the machine suspended.
class StoppableClock : public fakes::FakeClock {
  public:
    void sleepFor(double seconds) override {
        FakeClock::sleepFor(seconds + (stoppedFor ? stoppedFor() : 0));
    }
    std::function<double()> stoppedFor;
};

std::string rowText(const DisplayMemory& screen, int row) {
    std::string text;
    for (int column = 1; column <= screen.columns(); ++column) {
        text += static_cast<char>(screen.at(row, column).character);
    }
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

class Download : public ::testing::Test {
  protected:
    Download() : console({25, 80}, {1, 1}, keys), channels(clock) {
        console.setColours(7, 1);
        console.clearScreen();
        console.placeCursor(8, 1, 0);
    }

    void download(ClockReading reading) { downloadClock(reading, console, channels, clock); }

    NoKeys keys;
    TextConsole console;
    StoppableClock clock;
    RecordingChannels channels;
};

TEST_F(Download, SendsTheSixFieldsInRegisterOrderWithProgressLines) {
    const double began = clock.monotonic;
    download(ClockReading{14, 5, 7, 9, 3, 24});
    EXPECT_EQ(channels.bytes, (std::vector<std::uint8_t>{0x07, 0x05, 0x14, 0x09, 0x03, 0x24}));
    const char* lines[] = {" Seconds. 7  Downloaded",  " Minutes. 5  Downloaded",
                           " Hours... 14  Downloaded", " Date.... 9  Downloaded",
                           " Months.. 3  Downloaded",  " Year.... 24  Downloaded"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(rowText(console.screen(), 8 + i), lines[i]);
    }
    EXPECT_EQ(console.cursorRow(), 14);
    EXPECT_EQ(console.cursorColumn(), 1);
    // A pause before each byte, and a seventh after the last.
    for (std::size_t i = 0; i < channels.times.size(); ++i) {
        const double previous = i == 0 ? began : channels.times[i - 1];
        EXPECT_GT(channels.times[i] - previous, 0.4) << i;
        EXPECT_LE(channels.times[i] - previous, double{pacingInterval} + 0.005 + 1e-9) << i;
    }
    EXPECT_GT(clock.monotonic - channels.times.back(), 0.4);
}

TEST_F(Download, ZeroBytesGoOutLikeAnyOther) {
    download(ClockReading{0, 0, 0, 1, 1, 0});
    EXPECT_EQ(channels.bytes, (std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0x01, 0x01, 0x00}));
}

// What a failed download leaves: the error and address of the report, the bytes sent before
// it, and the progress lines, the last of them on row 8 + bytes - 1.
void expectFailedAfter(const std::function<void()>& download, ErrorNumber number,
                       std::uint16_t offset, const std::vector<std::uint8_t>& sentBefore,
                       const std::vector<std::uint8_t>& sent, const TextConsole& console) {
    try {
        download();
        ADD_FAILURE() << "the download completed";
    } catch (const ProgramFailure& failure) {
        EXPECT_EQ(failure.number, number);
        EXPECT_EQ(failure.site, (FailureSite{0x0E6B, offset}));
    }
    EXPECT_EQ(sent, sentBefore);
    const int lines = static_cast<int>(sentBefore.size());
    for (int row = 8; row < 8 + lines; ++row) {
        EXPECT_TRUE(rowText(console.screen(), row).ends_with("  Downloaded")) << row;
    }
    EXPECT_EQ(rowText(console.screen(), 8 + lines), "");
    EXPECT_EQ(console.cursorRow(), 8 + lines);
}

// Nothing the clock's register cannot hold is sent: the field fails at its conversion, after
// the bytes before it have gone.
TEST_F(Download, AFieldOutsideItsRegistersRangeFailsAtItsByte) {
    struct Case {
        const char* what;
        ClockReading reading;
        std::uint16_t conversionOffset;
        std::vector<std::uint8_t> sentBefore;
    };
    const std::vector<std::uint8_t> none;
    const Case cases[] = {
        {"second 61", {14, 5, 61, 9, 3, 24}, 0x0153, none},
        {"second -1", {14, 5, -1, 9, 3, 24}, 0x0153, none},
        {"minute 60", {14, 60, 7, 9, 3, 24}, 0x01A4, {0x07}},
        {"hour 24", {24, 5, 7, 9, 3, 24}, 0x01F5, {0x07, 0x05}},
        {"hour 60", {60, 5, 7, 9, 3, 24}, 0x01F5, {0x07, 0x05}},
        {"day 0", {14, 5, 7, 0, 3, 24}, 0x0246, {0x07, 0x05, 0x14}},
        {"day 32", {14, 5, 7, 32, 3, 24}, 0x0246, {0x07, 0x05, 0x14}},
        {"month 0", {14, 5, 7, 9, 0, 24}, 0x0297, {0x07, 0x05, 0x14, 0x09}},
        {"month 13", {14, 5, 7, 9, 13, 24}, 0x0297, {0x07, 0x05, 0x14, 0x09}},
        {"year 1999", {14, 5, 7, 9, 3, -1}, 0x02E8, {0x07, 0x05, 0x14, 0x09, 0x03}},
        {"year 1980", {14, 5, 7, 9, 3, -20}, 0x02E8, {0x07, 0x05, 0x14, 0x09, 0x03}},
        {"year 2100", {14, 5, 7, 9, 3, 100}, 0x02E8, {0x07, 0x05, 0x14, 0x09, 0x03}},
        {"year 2160", {14, 5, 7, 9, 3, 160}, 0x02E8, {0x07, 0x05, 0x14, 0x09, 0x03}},
        {"year 32767", {14, 5, 7, 9, 3, 30767}, 0x02E8, {0x07, 0x05, 0x14, 0x09, 0x03}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        channels.bytes.clear();
        console.clearScreen();
        console.placeCursor(8, 1, 0);
        expectFailedAfter([&] { download(c.reading); }, error::illegalFunctionCall,
                          c.conversionOffset, c.sentBefore, channels.bytes, console);
    }
}

// A time zone that counts leap seconds shows 23:59:60; the clock is set to 23:59:59.
TEST_F(Download, ALeapSecondGoesOutAsFiftyNine) {
    download(ClockReading{23, 59, 60, 31, 12, 16});
    EXPECT_EQ(channels.bytes, (std::vector<std::uint8_t>{0x59, 0x59, 0x23, 0x31, 0x12, 0x16}));
    EXPECT_EQ(rowText(console.screen(), 8), " Seconds. 59  Downloaded");
}

// A port that fails under a byte (an adapter pulled out) ends the download there, with the
// report naming that byte's write.
TEST_F(Download, AWriteThatFailsNamesItsByte) {
    const std::uint16_t writeOffsets[] = {0x0169, 0x01BA, 0x020B, 0x025C, 0x02AD, 0x02FE};
    const std::vector<std::uint8_t> all = {0x07, 0x05, 0x14, 0x09, 0x03, 0x24};
    for (std::size_t failing = 0; failing < 6; ++failing) {
        SCOPED_TRACE(failing);
        channels.bytes.clear();
        channels.failingWrite = failing;
        console.clearScreen();
        console.placeCursor(8, 1, 0);
        expectFailedAfter(
            [&] {
                download(ClockReading{14, 5, 7, 9, 3, 24});
            },
            error::deviceUnavailable, writeOffsets[failing],
            std::vector(all.begin(), all.begin() + static_cast<long>(failing)), channels.bytes,
            console);
    }
}

// The board drops a download whose bytes come 1 s or more apart. A gap that has reached 0.9 s
// since the last byte's write returned (a write that took that long, or a stop before the next
// byte) ends the download: nothing more is sent, and once 1.1 s have passed since the last byte
// it fails at the late byte's write with a device timeout, the gap recorded for the user.
TEST_F(Download, AGapTheBoardMayHaveDroppedTheDownloadForFailsItAsADeviceTimeout) {
    struct Case {
        const char* what;
        std::size_t heldWrite;         // the write that returns heldUntil after the one before
        double heldUntil;              //
        std::size_t stoppedAfterByte;  // the pause after this many bytes lasts stoppedFor longer
        double stoppedFor;
        std::size_t bytesSent;  // 6: a good download
        std::uint16_t writeOffset;
        double heldUpAtLeast;
    };
    const Case cases[] = {
        {"a write that returns 0.95 s after the one before", 2, 0.95, 6, 0, 3, 0x020B, 0.95},
        {"one that returns 0.85 s after", 2, 0.85, 6, 0, 6, 0, 0},
        {"the last byte's write late", 5, 0.95, 6, 0, 6, 0x02FE, 0.95},
        {"stopped for 1.2 s after the third byte", 6, 0, 3, 1.2, 3, 0x025C, 1.6},
        {"stopped for 0.45 s after it", 6, 0, 3, 0.45, 6, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        channels.bytes.clear();
        channels.times.clear();
        channels.heldUp.clear();
        channels.heldWrite = c.heldWrite;
        channels.heldUntil = c.heldUntil;
        bool stopped = false;
        clock.stoppedFor = [&] {
            if (stopped || channels.bytes.size() != c.stoppedAfterByte) {
                return 0.0;
            }
            stopped = true;
            return c.stoppedFor;
        };
        console.clearScreen();
        console.placeCursor(8, 1, 0);
        if (c.bytesSent == 6 && c.writeOffset == 0) {
            download(ClockReading{14, 5, 7, 9, 3, 24});
            EXPECT_EQ(channels.bytes.size(), 6u);
            EXPECT_TRUE(channels.heldUp.empty());
            continue;
        }
        try {
            download(ClockReading{14, 5, 7, 9, 3, 24});
            ADD_FAILURE() << "the download completed";
        } catch (const ProgramFailure& failure) {
            EXPECT_EQ(failure.number, error::deviceTimeout);
            EXPECT_EQ(failure.site, (FailureSite{0x0E6B, c.writeOffset}));
        }
        EXPECT_EQ(channels.bytes.size(), c.bytesSent);
        // The last byte that went is the one before the gap: the late one has no progress line.
        const int lastByteSent = static_cast<int>(c.heldWrite < 6 ? c.heldWrite : c.bytesSent);
        EXPECT_EQ(console.cursorRow(), 8 + lastByteSent);
        ASSERT_EQ(channels.heldUp.size(), 1u);
        const HeldUp& heldUp = channels.heldUp.front();
        EXPECT_EQ(heldUp.channel, 1);
        EXPECT_EQ(heldUp.lastByteSent, lastByteSent);
        EXPECT_GE(heldUp.seconds, c.heldUpAtLeast - 1e-9);
        EXPECT_LT(heldUp.seconds, c.heldUpAtLeast + 0.01);
        const double lastByte = channels.times.back();
        EXPECT_GE(clock.monotonic, lastByte + 1.1 - 1e-9);
        EXPECT_LT(clock.monotonic, lastByte + std::max(1.1, heldUp.seconds) + 0.01);
    }
}

}  // namespace
}  // namespace korvalin
