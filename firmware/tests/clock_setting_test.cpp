// The time a good download sets the clock to, compiled for the host from the firmware's C.
#include "clock_setting.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>

namespace {

// Seconds, minutes, hours, date, month, year: the bytes in the order they arrive.
using Sample = std::array<uint8_t, downloadLength>;
// Seconds, minutes, hours, day of week, date, month, year: registers 00h-06h.
using Registers = std::array<uint8_t, clockRegisterCount>;

Registers settingFor(const Sample& sample, uint32_t seconds) {
    Registers registers{};
    clockSetting(sample.data(), seconds, registers.data());
    return registers;
}

struct SettingCase {
    const char* name;
    Sample sample;
    uint32_t seconds;
    Registers registers;

    friend void PrintTo(const SettingCase& c, std::ostream* out) { *out << c.name; }
};

class ClockSetting : public testing::TestWithParam<SettingCase> {};

TEST_P(ClockSetting, AdvancesTheSampleWithTheCalendarsCarries) {
    EXPECT_EQ(settingFor(GetParam().sample, GetParam().seconds), GetParam().registers);
}

INSTANTIATE_TEST_SUITE_P(
    Carries, ClockSetting,
    testing::Values(
        SettingCase{"Seconds",
                    {0x07, 0x05, 0x14, 0x09, 0x03, 0x24},
                    3,
                    {0x10, 0x05, 0x14, 6, 0x09, 0x03, 0x24}},
        SettingCase{"MinutesAndHours",
                    {0x58, 0x59, 0x14, 0x09, 0x03, 0x24},
                    3,
                    {0x01, 0x00, 0x15, 6, 0x09, 0x03, 0x24}},
        SettingCase{"Midnight",
                    {0x58, 0x59, 0x23, 0x09, 0x03, 0x24},
                    3,
                    {0x01, 0x00, 0x00, 7, 0x10, 0x03, 0x24}},
        SettingCase{"LeapDay2000",
                    {0x59, 0x59, 0x23, 0x28, 0x02, 0x00},
                    1,
                    {0x00, 0x00, 0x00, 2, 0x29, 0x02, 0x00}},
        SettingCase{"AfterTheLeapDay2000",
                    {0x59, 0x59, 0x23, 0x29, 0x02, 0x00},
                    1,
                    {0x00, 0x00, 0x00, 3, 0x01, 0x03, 0x00}},
        SettingCase{"LeapDay2024",
                    {0x58, 0x59, 0x23, 0x28, 0x02, 0x24},
                    3,
                    {0x01, 0x00, 0x00, 4, 0x29, 0x02, 0x24}},
        SettingCase{"AfterTheLeapDay2024",
                    {0x58, 0x59, 0x23, 0x29, 0x02, 0x24},
                    3,
                    {0x01, 0x00, 0x00, 5, 0x01, 0x03, 0x24}},
        SettingCase{"NoLeapDay2023",
                    {0x59, 0x59, 0x23, 0x28, 0x02, 0x23},
                    1,
                    {0x00, 0x00, 0x00, 3, 0x01, 0x03, 0x23}},
        SettingCase{"NewYear",
                    {0x59, 0x59, 0x23, 0x31, 0x12, 0x24},
                    1,
                    {0x00, 0x00, 0x00, 3, 0x01, 0x01, 0x25}},
        SettingCase{"LastSecondsOf2099",
                    {0x50, 0x59, 0x23, 0x31, 0x12, 0x99},
                    3,
                    {0x53, 0x59, 0x23, 4, 0x31, 0x12, 0x99}},
        // The chip's years end at 99: 2100 is out of its range, and it shows 2000 then, as its
        // own count from 31 December 2099 would; the day of week stays true (a Friday).
        SettingCase{"PastTheLastYear",
                    {0x58, 0x59, 0x23, 0x31, 0x12, 0x99},
                    3,
                    {0x01, 0x00, 0x00, 5, 0x01, 0x01, 0x00}},
        SettingCase{"DateTheMonthLacks",
                    {0x00, 0x00, 0x12, 0x31, 0x04, 0x24},
                    3,
                    {0x03, 0x00, 0x12, 3, 0x01, 0x05, 0x24}},
        SettingCase{"SixSeconds",
                    {0x57, 0x59, 0x23, 0x30, 0x06, 0x24},
                    6,
                    {0x03, 0x00, 0x00, 1, 0x01, 0x07, 0x24}}),
    [](const testing::TestParamInfo<SettingCase>& info) { return info.param.name; });

TEST(ClockSetting, DayOfWeekOfKnownDates) {
    struct Case {
        uint8_t date, month, year, dayOfWeek;  // BCD, 1 Monday to 7 Sunday
    } cases[] = {
        {0x01, 0x01, 0x00, 6}, {0x02, 0x01, 0x00, 7}, {0x01, 0x03, 0x00, 3}, {0x01, 0x01, 0x24, 1},
        {0x09, 0x03, 0x24, 6}, {0x19, 0x01, 0x38, 2}, {0x21, 0x12, 0x26, 1}, {0x31, 0x12, 0x99, 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(settingFor({0x00, 0x00, 0x12, c.date, c.month, c.year}, 0)[3], c.dayOfWeek)
            << std::hex << int(c.date) << "." << int(c.month) << "." << int(c.year);
    }
}

// The sample was taken 0.4 s before the first byte and its fraction of a second is unknown
// (half a second on average): korvalin's five 0.4 s gaps make 2.0 + 0.4 + 0.5, three seconds.
TEST(SampleAge, RoundsTheTimeSinceTheSampleToWholeSeconds) {
    struct Case {
        uint32_t sinceFirstByteMs, seconds;
    } cases[] = {
        {0, 1}, {1599, 2}, {1600, 3}, {2000, 3}, {2050, 3}, {2599, 3}, {2600, 4}, {4995, 6},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sampleAgeSeconds(c.sinceFirstByteMs), c.seconds) << c.sinceFirstByteMs << " ms";
    }
}

}  // namespace
