// The DS1307's timekeeping on an injected time base: no test here waits for real seconds.
#include "ds1307_clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace korvalin::board {
namespace {

using Registers = Ds1307Clock::Registers;

// A clock set to `registers` at time 0, as a board sets it: the seconds written last.
Ds1307Clock setTo(const Registers& registers) {
    // Time 0 is both the starting point and the moment of the final seconds write, so the first
    // tick falls exactly one second later.
    Ds1307Clock clock(0);
    // The condition compares before it decrements, so the body sees 7 down to 0 and the unsigned
    // index does not wrap inside it.
    for (std::size_t address = registers.size(); address-- > 0;) {
        clock.write(address, registers[address]);
    }
    return clock;
}

// One case: registers written at time 0, whole seconds to run, and the full set expected
// afterwards. The day of week is a plain 1 to 7 that moves on at midnight, whatever the date does.
struct CountCase {
    const char* name;
    Registers before;
    int seconds;
    Registers after;

    // GoogleTest finds this friend by argument-dependent lookup, so a failing case shows its name
    // instead of a dump of its bytes.
    friend void PrintTo(const CountCase& c, std::ostream* out) { *out << c.name; }
};

class Counting : public testing::TestWithParam<CountCase> {};

// Runs the whole span in one advanceTo call, so ADay has to carry through 86400 seconds at once.
// Comparing all eight registers also catches a change in one that should have stayed, such as
// control.
TEST_P(Counting, CarriesAsTheChipDoes) {
    const CountCase& c = GetParam();
    Ds1307Clock clock = setTo(c.before);
    // advanceTo takes a time on the clock's own scale, not a step; the two agree here because
    // setTo starts at 0. A day is 86'400'000'000 microseconds, so the product needs more than 32
    // bits.
    clock.advanceTo(c.seconds * microsPerSecond);
    EXPECT_EQ(clock.registers(), c.after);
}

// Registers: seconds, minutes, hours, day of week, date, month, year, control.
INSTANTIATE_TEST_SUITE_P(
    Carries, Counting,
    testing::Values(
        CountCase{"UnitsIntoTens",
                  {0x09, 0x05, 0x14, 6, 0x09, 0x03, 0x24, 0x03},
                  1,
                  {0x10, 0x05, 0x14, 6, 0x09, 0x03, 0x24, 0x03}},
        CountCase{"MinuteAndHour",
                  {0x58, 0x59, 0x09, 6, 0x09, 0x03, 0x24, 0x03},
                  3,
                  {0x01, 0x00, 0x10, 6, 0x09, 0x03, 0x24, 0x03}},
        CountCase{"MidnightAndSundayToMonday",
                  {0x58, 0x59, 0x23, 7, 0x10, 0x03, 0x24, 0x03},
                  3,
                  {0x01, 0x00, 0x00, 1, 0x11, 0x03, 0x24, 0x03}},
        CountCase{"LeapDay2024",
                  {0x59, 0x59, 0x23, 3, 0x28, 0x02, 0x24, 0x03},
                  1,
                  {0x00, 0x00, 0x00, 4, 0x29, 0x02, 0x24, 0x03}},
        CountCase{"AfterTheLeapDay",
                  {0x59, 0x59, 0x23, 4, 0x29, 0x02, 0x24, 0x03},
                  1,
                  {0x00, 0x00, 0x00, 5, 0x01, 0x03, 0x24, 0x03}},
        CountCase{"LeapDay2000",
                  {0x59, 0x59, 0x23, 1, 0x28, 0x02, 0x00, 0x03},
                  1,
                  {0x00, 0x00, 0x00, 2, 0x29, 0x02, 0x00, 0x03}},
        CountCase{"NoLeapDay2023",
                  {0x59, 0x59, 0x23, 2, 0x28, 0x02, 0x23, 0x03},
                  1,
                  {0x00, 0x00, 0x00, 3, 0x01, 0x03, 0x23, 0x03}},
        CountCase{"YearNinetyNineToZero",
                  {0x59, 0x59, 0x23, 4, 0x31, 0x12, 0x99, 0x03},
                  1,
                  {0x00, 0x00, 0x00, 5, 0x01, 0x01, 0x00, 0x03}},
        // A date the month lacks, written so, counts on into the next month at midnight.
        CountCase{"DateTheMonthLacks",
                  {0x59, 0x59, 0x23, 2, 0x31, 0x04, 0x24, 0x03},
                  1,
                  {0x00, 0x00, 0x00, 3, 0x01, 0x05, 0x24, 0x03}},
        // 12-hour mode (bit 6), PM in bit 5: 11 AM -> 12 PM, 12 PM -> 1 PM, 11 PM -> 12 AM.
        CountCase{"TwelveHourNoon",
                  {0x59, 0x59, 0x51, 6, 0x09, 0x03, 0x24, 0x03},
                  1,
                  {0x00, 0x00, 0x72, 6, 0x09, 0x03, 0x24, 0x03}},
        CountCase{"TwelveHourOnePm",
                  {0x59, 0x59, 0x72, 6, 0x09, 0x03, 0x24, 0x03},
                  1,
                  {0x00, 0x00, 0x61, 6, 0x09, 0x03, 0x24, 0x03}},
        CountCase{"TwelveHourMidnight",
                  {0x59, 0x59, 0x71, 6, 0x09, 0x03, 0x24, 0x03},
                  1,
                  {0x00, 0x00, 0x52, 7, 0x10, 0x03, 0x24, 0x03}},
        CountCase{"ADay",
                  {0x07, 0x05, 0x14, 6, 0x09, 0x03, 0x24, 0x03},
                  86400,
                  {0x07, 0x05, 0x14, 7, 0x10, 0x03, 0x24, 0x03}}),
    [](const testing::TestParamInfo<CountCase>& info) { return info.param.name; });

struct MonthCase {
    std::uint8_t month;  // packed BCD, as the register holds it
    std::uint8_t year;
    int days;

    // The casts to int keep the bytes from printing as characters, and hex shows BCD as its
    // digits: 0x12 comes out as 12.
    friend void PrintTo(const MonthCase& c, std::ostream* out) {
        *out << "month " << std::hex << int(c.month) << " of 20" << int(c.year);
    }
};

class MonthLength : public testing::TestWithParam<MonthCase> {};

// The last evening of the month counts on to its last date, and that date's midnight to the
// first of the next month.
TEST_P(MonthLength, EndsTheMonthAfterItsLastDate) {
    const MonthCase& c = GetParam();
    // Packs the plain number into BCD: 31 gives 3 << 4 | 1, which is 0x31.
    const std::uint8_t lastDate = std::uint8_t((c.days / 10) << 4 | c.days % 10);
    // Steps back one day in BCD. 0x31 becomes 0x30, but 0x30 has no units to take from, so
    // subtracting 7 skips the six unused codes and gives 0x29.
    const std::uint8_t dateBefore = std::uint8_t(lastDate - (lastDate & 0x0F ? 1 : 7));
    Ds1307Clock clock = setTo({0x59, 0x59, 0x23, 1, dateBefore, c.month, c.year, 0x03});
    clock.advanceTo(microsPerSecond);
    EXPECT_EQ(clock.registers()[4], lastDate);
    EXPECT_EQ(clock.registers()[5], c.month);
    // The clock already stands at 1 second, the midnight that begins the last date, and 86401 is
    // one full day after that.
    clock.advanceTo(86401 * microsPerSecond);
    EXPECT_EQ(clock.registers()[4], 0x01);
    // The next month in BCD: December wraps to 0x01, and 0x09 goes to 0x10 because adding 1 would
    // give 0x0A.
    EXPECT_EQ(clock.registers()[5], c.month == 0x12 ? 0x01 : c.month == 0x09 ? 0x10 : c.month + 1);
}

// February appears three times: 28 days in year 23, 29 in 24, and 29 in 00, which counts as a leap
// year.
INSTANTIATE_TEST_SUITE_P(EveryMonth, MonthLength,
                         testing::Values(MonthCase{0x01, 0x23, 31}, MonthCase{0x02, 0x23, 28},
                                         MonthCase{0x02, 0x24, 29}, MonthCase{0x02, 0x00, 29},
                                         MonthCase{0x03, 0x23, 31}, MonthCase{0x04, 0x23, 30},
                                         MonthCase{0x05, 0x23, 31}, MonthCase{0x06, 0x23, 30},
                                         MonthCase{0x07, 0x23, 31}, MonthCase{0x08, 0x23, 31},
                                         MonthCase{0x09, 0x23, 30}, MonthCase{0x10, 0x23, 31},
                                         MonthCase{0x11, 0x23, 30}, MonthCase{0x12, 0x23, 31}));

const Registers march9 = {0x07, 0x05, 0x14, 6, 0x09, 0x03, 0x24, 0x03};

// A write takes effect at the time last advanced to. Rewriting the seconds at 0.7 s therefore puts
// the next tick at 1.7 s rather than 1.0 s, and later ticks keep that phase.
TEST(Ds1307Clock, WritingTheSecondsRestartsTheCountdown) {
    Ds1307Clock clock = setTo(march9);
    clock.advanceTo(700'000);
    clock.write(0, 0x07);
    clock.advanceTo(1'699'999);
    EXPECT_EQ(clock.registers()[0], 0x07);
    EXPECT_EQ(clock.intoSecond(), 999'999);
    clock.advanceTo(1'700'000);
    EXPECT_EQ(clock.registers()[0], 0x08);
    // Other registers leave the countdown alone.
    clock.advanceTo(2'500'000);
    // If this restarted the countdown, the tick due at 2.7 s would slip to 3.5 s and the seconds
    // would still read 0x08.
    clock.write(1, 0x30);
    clock.advanceTo(2'700'000);
    EXPECT_EQ(clock.registers()[0], 0x09);
    EXPECT_EQ(clock.registers()[1], 0x30);
}

// While bit 7 of the seconds register is set, time passes without a tick or a part second, and the
// register keeps its digits beside the bit.
TEST(Ds1307Clock, TheClockHaltBitStopsIt) {
    Ds1307Clock clock(0);
    clock.advanceTo(10 * microsPerSecond);
    EXPECT_EQ(clock.registers(), Ds1307Clock::powerOn) << "a new chip is halted";
    clock.write(0, 0x80 | 0x07);
    clock.advanceTo(20 * microsPerSecond);
    EXPECT_EQ(clock.registers()[0], 0x87);
    EXPECT_TRUE(clock.halted());
    EXPECT_EQ(clock.intoSecond(), 0);
    clock.write(0, 0x07);  // clearing the bit starts a full second
    clock.advanceTo(20 * microsPerSecond + 999'999);
    EXPECT_EQ(clock.registers()[0], 0x07);
    clock.advanceTo(21 * microsPerSecond);
    EXPECT_EQ(clock.registers()[0], 0x08);
}

// 2024-03-09 14:05:07.112 as microseconds since 1970-01-01 00:00.
constexpr Micros march9Host =
    (Micros{19791} * 86400 + 14 * 3600 + 5 * 60 + 7) * 1'000'000 + 112'000;

// The 400 microseconds past the 250th millisecond leave no trace in the line, which shows three
// decimals.
TEST(ClockLine, GivesTheRegistersTheirTimeAndTheHostTime) {
    Ds1307Clock clock = setTo(march9);
    clock.advanceTo(250'400);
    EXPECT_EQ(clockLine(clock, march9Host),
              "clock 07 05 14 06 09 03 24 03 time 2024-03-09 14:05:07.250 "
              "host 2024-03-09 14:05:07.112");
    Registers twelveHour = march9;
    // 0x40 for 12-hour mode plus 0x12, with the PM bit clear: the raw byte prints as 52 while the
    // decoded hour is 00.
    twelveHour[2] = 0x52;  // 12 AM
    EXPECT_EQ(clockLine(setTo(twelveHour), march9Host),
              "clock 07 05 52 06 09 03 24 03 time 2024-03-09 00:05:07.000 "
              "host 2024-03-09 14:05:07.112");
    // The halt bit shows in the raw 80 but stays out of the decoded seconds.
    EXPECT_EQ(clockLine(Ds1307Clock(0), march9Host),
              "clock 80 00 00 01 01 01 00 03 time 2000-01-01 00:00:00.000 "
              "host 2024-03-09 14:05:07.112 halted");
}

TEST(ClockLine, ReadsBackAsTheBoardsTimeAndTheHosts) {
    Ds1307Clock clock = setTo(march9);
    clock.advanceTo(250'400);
    const std::optional<ClockReading> reading = readClockLine(clockLine(clock, march9Host));
    // Ends the test if nothing was parsed, since the lines below dereference the reading.
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->host, march9Host);
    // 07.250 less 07.112: the line carries milliseconds, so the gap is 138'000 and not 138'400.
    EXPECT_EQ(reading->board - reading->host, 138'000);
    EXPECT_FALSE(reading->halted);
    EXPECT_TRUE(readClockLine(clockLine(Ds1307Clock(0), march9Host))->halted);
    EXPECT_FALSE(readClockLine("clock set by download 1"));
}

}  // namespace
}  // namespace korvalin::board
