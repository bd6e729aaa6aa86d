/* The time a good download sets the DS1307 to. The six bytes are the sender's clock as it
 * stood when sampled, in whole seconds, taken 0.4 s before the first byte was sent; by the time
 * the sixth byte has arrived that time has moved on. Written as it came, the clock would start
 * 2.4 to 3.4 s behind. Plain C with no AVR headers, so it is tested on the host. */
#ifndef KORVALIN_FIRMWARE_CLOCK_SETTING_H
#define KORVALIN_FIRMWARE_CLOCK_SETTING_H

#include <stdint.h>

#include "download.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    /* Registers 00h-06h: seconds, minutes, hours, day of week, date, month, year. */
    clockRegisterCount = 7,
    /* The sender waits this long between sampling its clock and sending the first byte. */
    sampleLeadMs = 400,
    /* The sample's fraction of a second is not sent: half a second is the best guess. */
    unknownFractionMs = 500,
};

/* Whole seconds, rounded to the nearest, that the sample has aged when sinceFirstByteMs have
 * passed since its first byte arrived. */
uint32_t sampleAgeSeconds(uint32_t sinceFirstByteMs);

/* The DS1307's registers 00h-06h for the good download sample advanced by seconds, carried
 * through minutes, hours, date, month and year, as packed BCD: the clock-halt bit clear, the
 * hours in the 24-hour count, and the day of week (1 Monday to 7 Sunday) of that date. The
 * chip counts years 00-99 as 2000-2099; a time carried past 2099 wraps to 00 as the chip's own
 * count does, with the day of week still the true one. A date the month lacks (31 April)
 * counts on into the next month. */
void clockSetting(const uint8_t sample[downloadLength], uint32_t seconds,
                  uint8_t registers[clockRegisterCount]);

#ifdef __cplusplus
}
#endif

#endif
