/*
 * Moves a sampled date and time on by some seconds and lays the result out as clock registers. The
 * sample becomes a count of days since 1 January 2000 and a second of the day, so one division
 * carries past midnight, and two loops turn the days back into year and month. The sample must
 * already be valid BCD with a month of 1 to 12, since the month indexes a table.
 */
#include "clock_setting.h"

/* Constants, not an enum: the ATmega's int has 16 bits. */
static const uint32_t secondsPerDay = 86400UL;
/* Days from 1 January 2000 to 1 January 2100. */
static const uint16_t daysOfTheCentury = 36525U;
/* 1 January 2000 was a Saturday. */
static const uint8_t firstDayOfWeek = 6;

static uint8_t fromBcd(uint8_t value) {
    return (uint8_t)((value >> 4) * 10 + (value & 0x0F));
}

static uint8_t toBcd(uint8_t value) {
    return (uint8_t)(((value / 10) << 4) | (value % 10));
}

/* Within 2000-2099 every year divisible by four is a leap year. */
static uint16_t daysInYear(uint8_t year) {
    return year % 4 == 0 ? 366 : 365;
}

static uint8_t daysInMonth(uint8_t month, uint8_t year) {
    static const uint8_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return (uint8_t)(days[month - 1] + (month == 2 && daysInYear(year) == 366));
}

uint32_t sampleAgeSeconds(uint32_t sinceFirstByteMs) {
    /* Adding 500 makes the division round to nearest: 2000 ms gives 3400 / 1000 = 3. */
    return (sinceFirstByteMs + sampleLeadMs + unknownFractionMs + 500) / 1000;
}

void clockSetting(const uint8_t sample[downloadLength], uint32_t seconds,
                  uint8_t registers[clockRegisterCount]) {
    uint8_t year = fromBcd(sample[5]);
    uint8_t month = fromBcd(sample[4]);
    /* (year + 3) / 4 counts the leap years before this one: 1 for year 4, 2 for year 5. */
    uint32_t days = (uint32_t)year * 365 + (year + 3) / 4;
    for (uint8_t m = 1; m < month; ++m) {
        days += daysInMonth(m, year);
    }
    days += fromBcd(sample[3]) - 1;
    /* The cast is needed with a 16-bit int: 23 * 3600 is 82800. */
    seconds += (uint32_t)fromBcd(sample[2]) * 3600 + fromBcd(sample[1]) * 60 + fromBcd(sample[0]);
    days += seconds / secondsPerDay;
    seconds %= secondsPerDay;

    /* Taken before the wrap below: 36525 days are not whole weeks, so the weekday would shift. */
    registers[3] = (uint8_t)((days + firstDayOfWeek - 1) % 7 + 1);
    if (days >= daysOfTheCentury) {
        days -= daysOfTheCentury;
    }
    for (year = 0; days >= daysInYear(year); ++year) {
        days -= daysInYear(year);
    }
    /* Days count from 0 here: 59 in a leap year leaves 28 after January, which is 29 February. */
    for (month = 1; days >= daysInMonth(month, year); ++month) {
        days -= daysInMonth(month, year);
    }
    registers[0] = toBcd((uint8_t)(seconds % 60));
    registers[1] = toBcd((uint8_t)(seconds / 60 % 60));
    registers[2] = toBcd((uint8_t)(seconds / 3600));
    registers[4] = toBcd((uint8_t)(days + 1));
    registers[5] = toBcd(month);
    registers[6] = toBcd(year);
}
