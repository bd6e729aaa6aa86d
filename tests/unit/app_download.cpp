#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/call_sites.h"
#include "app/download.h"
#include "console/text_console.h"
#include "fake_clock.h"

namespace korvalin {
namespace {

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

class NoKeys : public Keyboard {
  public:
    bool keyWaiting() override { return false; }
    KeyStroke takeKey() override { return {0, 0}; }
};

// The channel side of a download: each byte with the time it was handed over.
class RecordingChannels : public ChannelOutput {
  public:
    explicit RecordingChannels(fakes::FakeClock& clock) : clock_(clock) {}
    void openSerialChannel(std::string_view, int) override {}
    void selectOutputChannel(int channel) override { selected = channel; }
    void writeChannelText(std::string_view text) override {
        ASSERT_EQ(selected, 1);
        for (char c : text) {
            bytes.push_back(static_cast<std::uint8_t>(c));
            times.push_back(clock_.monotonic);
        }
    }
    void endOutput() override { selected = 0; }

    std::vector<std::uint8_t> bytes;
    std::vector<double> times;
    int selected = 0;

  private:
    fakes::FakeClock& clock_;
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
    fakes::FakeClock clock;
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

TEST_F(Download, AYearTheClockCannotHoldFailsAtTheYearAfterFiveBytes) {
    for (std::int16_t yearOffset :
         {std::int16_t{-1}, std::int16_t{-20}, std::int16_t{100}, std::int16_t{160}}) {
        channels.bytes.clear();
        console.placeCursor(8, 1, 0);
        try {
            download(ClockReading{14, 5, 7, 9, 3, yearOffset});
            ADD_FAILURE() << "year offset " << yearOffset << " was sent";
        } catch (const ProgramFailure& failure) {
            EXPECT_EQ(failure.number, error::illegalFunctionCall);
            EXPECT_EQ(failure.site, failureSite(CallSite::yearConversion));
        }
        EXPECT_EQ(channels.bytes, (std::vector<std::uint8_t>{0x07, 0x05, 0x14, 0x09, 0x03}))
            << yearOffset;
        EXPECT_EQ(rowText(console.screen(), 12), " Months.. 3  Downloaded");
        EXPECT_EQ(rowText(console.screen(), 13), "");
        EXPECT_EQ(console.cursorRow(), 13);
    }
}

}  // namespace
}  // namespace korvalin
