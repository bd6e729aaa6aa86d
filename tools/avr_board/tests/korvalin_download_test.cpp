// korvalin itself setting the simulated board: a space on standard input, the host clock set
// with libfaketime, KORVALIN_COM1 the harness's pseudo-terminal.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "board_process.h"

namespace korvalin::avrboard::testing {
namespace {

constexpr const char* libfaketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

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

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

// In a sanitizer build libfaketime is preloaded ahead of the sanitizer's runtime, which the
// sanitizer refuses unless told it may.
std::string asanOptions() {
    const char* inherited = std::getenv("ASAN_OPTIONS");
    return std::string(inherited ? inherited : "") + ":verify_asan_link_order=0";
}

uint8_t bcd(int value) {
    return uint8_t((value / 10) << 4 | (value % 10));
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
        ProgramRun result = runProgram(KORVALIN, " ",
                                       {{"KORVALIN_COM1", board.device()},
                                        {"LD_PRELOAD", libfaketime},
                                        {"FAKETIME", run.fakeTime},
                                        {"ASAN_OPTIONS", asanOptions()}},
                                       std::chrono::seconds(20));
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
    std::array<uint8_t, 8> expected = powerOnRegisters;
    if (c.boardTakesLastSample) {
        ASSERT_EQ(lastValues.size(), 6u);
        // Seconds with the clock running, 24-hour hours, the day of week untouched.
        expected = {bcd(lastValues[0]), bcd(lastValues[1]), bcd(lastValues[2]), 0x01,
                    bcd(lastValues[3]), bcd(lastValues[4]), bcd(lastValues[5]), 0x03};
    }
    EXPECT_EQ(*ended.registers, expected) << ended.text();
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

}  // namespace
}  // namespace korvalin::avrboard::testing
