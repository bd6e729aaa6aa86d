// korvalin itself setting the simulated board: a space on standard input, the host clock set
// with libfaketime, KORVALIN_COM1 the harness's pseudo-terminal.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "board_process.h"
#include "ds1307_clock.h"

namespace korvalin::avrboard::testing {
namespace {

constexpr const char* libfaketime = KORVALIN_LIBFAKETIME;

struct KorvalinRun {
    std::string fakeTime;  // FAKETIME, a running clock from this instant
    int status;
    int progressLines;  // " Downloaded" lines korvalin printed, one per byte sent
};

struct Case {
    std::string name;
    std::string firmware;
    std::vector<KorvalinRun> runs;
    bool boardTakesLastSample;     // otherwise the board keeps its power-on registers
    std::string harnessLine = "";  // the harness printed this line, when not empty
};

// korvalin's bytes leave 0.4 s apart after a first pause of 0.4 s: with the half second the
// sample's fraction may add, the sample is three seconds old when the sixth byte arrives.
constexpr int sampleAgeSeconds = 3;

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

// In a sanitizer build libfaketime is preloaded ahead of the sanitizer's runtime, which the
// sanitizer refuses unless told it may.
std::string asanOptions() {
    const char* inherited = std::getenv("ASAN_OPTIONS");
    return std::string(inherited ? inherited : "") + ":verify_asan_link_order=0";
}

// The board's write of registers 00h-06h for korvalin's values (wire order) advanced by
// seconds, with the day of week (1 Monday to 7 Sunday); BCD in hexadecimal shows the digits.
std::string clockWrite(const std::vector<int>& values, int seconds) {
    using namespace std::chrono;
    const sys_seconds time = sys_days{year{2000 + values[5]} / values[4] / values[3]} +
                             hours{values[2]} + minutes{values[1]} +
                             std::chrono::seconds{values[0] + seconds};
    const sys_days day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss clock{time - day};
    char text[64];
    std::snprintf(text, sizeof text, "ds1307 write 00 %02ld %02ld %02ld %02u %02u %02u %02d",
                  long(clock.seconds().count()), long(clock.minutes().count()),
                  long(clock.hours().count()), weekday{day}.iso_encoding(), unsigned(date.day()),
                  unsigned(date.month()), int(date.year()) - 2000);
    return text;
}

// The values korvalin reports having sent, in wire order; empty when any is missing.
std::vector<int> downloadedValues(const std::string& output) {
    static const char* labels[] = {"Seconds", "Minutes", "Hours", "Date", "Months", "Year"};
    std::vector<int> values;
    for (const char* label : labels) {
        std::smatch match;
        std::regex line(std::string(label) + R"(\.*\s*(-?\d+)\s+Downloaded)");
        if (!std::regex_search(output, match, line)) {
            break;
        }
        values.push_back(std::stoi(match[1]));
    }
    return values;
}

int countDownloadedLines(const std::string& output) {
    std::regex downloaded("Downloaded");
    return int(std::distance(std::sregex_iterator(output.begin(), output.end(), downloaded),
                             std::sregex_iterator()));
}

// korvalin samples the clock a moment after it starts: the faked instant or a second or two
// later, never before.
void expectSampleOf(const std::string& fakeTime, const std::vector<int>& values) {
    int year, month, day, hour, minute, second;
    ASSERT_EQ(std::sscanf(fakeTime.c_str(), "@%d-%d-%d %d:%d:%d", &year, &month, &day, &hour,
                          &minute, &second),
              6);
    ASSERT_EQ(values.size(), 6u) << fakeTime;
    EXPECT_EQ(std::vector(values.begin() + 1, values.end()),
              (std::vector{minute, hour, day, month, year - 2000}))
        << fakeTime;
    EXPECT_GE(values[0], second) << fakeTime;
    EXPECT_LE(values[0], second + 2) << fakeTime;
}

class KorvalinSetsTheBoard : public ::testing::TestWithParam<Case> {};

TEST_P(KorvalinSetsTheBoard, BoardHoldsTheSampleKorvalinSent) {
    const Case& c = GetParam();
    BoardProcess board(c.firmware);
    std::vector<int> lastValues;
    int bytesSent = 0;
    for (const KorvalinRun& run : c.runs) {
        // The firmware listens at once: no settle time, so the sample is the faked instant's.
        ProgramRun result = runProgram(KORVALIN, {"--settle", "0"}, " ",
                                       {{"KORVALIN_COM1", board.device()},
                                        {"LD_PRELOAD", libfaketime},
                                        {"FAKETIME", run.fakeTime},
                                        {"ASAN_OPTIONS", asanOptions()}},
                                       std::chrono::seconds(60));
        ASSERT_EQ(result.status, run.status) << run.fakeTime << ":\n" << result.output;
        ASSERT_EQ(countDownloadedLines(result.output), run.progressLines) << run.fakeTime << ":\n"
                                                                          << result.output;
        lastValues = downloadedValues(result.output);
        if (run.status == 0) {
            expectSampleOf(run.fakeTime, lastValues);
        }
        bytesSent += run.progressLines;
    }
    Ended ended = board.end();
    ASSERT_EQ(ended.status, 0) << ended.text();
    ASSERT_TRUE(ended.registers) << ended.text();
    if (c.boardTakesLastSample) {
        ASSERT_EQ(lastValues.size(), 6u);
        // Clock running, 24-hour hours, the day of week of the date.
        EXPECT_TRUE(ended.hasLine(clockWrite(lastValues, sampleAgeSeconds))) << ended.text();
    } else {
        EXPECT_EQ(ended.countLinesStartingWith("ds1307 write"), 0) << ended.text();
        EXPECT_EQ(*ended.registers, powerOnRegisters) << ended.text();
    }
    EXPECT_EQ(ended.countLinesStartingWith("byte "), bytesSent) << ended.text();
    if (!c.harnessLine.empty()) {
        EXPECT_TRUE(ended.hasLine(c.harnessLine)) << ended.text();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Downloads, KorvalinSetsTheBoard,
    ::testing::Values(
        Case{"OneDownload",
             KORVALIN_BOARD_ELF,
             {{"@2024-03-09 14:05:03", 0, 6}},
             true,
             "line 9600 8N1"},
        Case{"YearBefore2000", KORVALIN_BOARD_ELF, {{"@1999-12-31 23:59:50", 1, 5}}, false},
        Case{"LastDownloadWins",
             KORVALIN_BOARD_ELF,
             {{"@2024-03-09 14:05:03", 0, 6}, {"@2031-07-20 08:30:15", 0, 6}},
             true},
        Case{"BoardRateWrong",
             KORVALIN_BOARD_19200_ELF,
             {{"@2024-03-09 14:05:03", 0, 6}},
             false,
             "mismatch line 9600 8N1 uart 19231 8N1"}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// korvalin on the host's own clock: a few seconds after the download the board's clock is
// within a second of the host's. The space, and the end of input after it, come at once: the
// download waits for the settle time, with the sample taken as it ends. The harness stamps each
// byte as it comes off the line, so a simulation slower than real time sees the same gaps; it only
// takes longer, which the deadlines allow for many times over.
TEST(KorvalinOnTheHostClock, TheBoardKeepsTheHostsTime) {
    using board::ClockReading;
    using board::readClockLine;
    BoardProcess harness(KORVALIN_BOARD_ELF);
    ProgramRun result = runProgram(
        KORVALIN, {}, " ", {{"KORVALIN_COM1", harness.device()}, {"ASAN_OPTIONS", asanOptions()}},
        std::chrono::seconds(60));
    ASSERT_EQ(result.status, 0) << result.output;
    ASSERT_TRUE(harness.waitForLineStartingWith("ds1307 write 00 ", std::chrono::seconds(60)));
    std::optional<std::string> line = harness.askClock(std::chrono::seconds(30));
    ASSERT_TRUE(line);
    std::optional<ClockReading> reading = readClockLine(*line);
    ASSERT_TRUE(reading) << *line;
    const board::Micros firstReading = reading->board;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (reading && reading->board < firstReading + 3 * board::microsPerSecond &&
           std::chrono::steady_clock::now() < until) {
        poll(nullptr, 0, 200);  // between looks at the board's clock
        line = harness.askClock(std::chrono::seconds(30));
        reading = line ? readClockLine(*line) : std::nullopt;
    }
    ASSERT_TRUE(reading) << (line ? *line : "no clock line");
    ASSERT_GE(reading->board, firstReading + 3 * board::microsPerSecond) << *line;
    EXPECT_FALSE(reading->halted) << *line;
    EXPECT_LT(std::abs(reading->board - reading->host), board::microsPerSecond) << *line;
}

}  // namespace
}  // namespace korvalin::avrboard::testing
