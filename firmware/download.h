/* Collecting one clock download from the serial line: six packed-BCD bytes in the order of the
 * DS1307's registers 00h-02h and 04h-06h (seconds, minutes, hours, date, month, year).
 * Plain C with no AVR headers, so the same logic is compiled on the host for its tests. */
#ifndef KORVALIN_FIRMWARE_DOWNLOAD_H
#define KORVALIN_FIRMWARE_DOWNLOAD_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    downloadLength = 6,
    /* A gap this long or longer ends a partial download; the sender paces its bytes 0.4 s apart. */
    downloadGapMs = 1000,
};

typedef struct {
    uint8_t bytes[downloadLength];
    uint8_t count;        /* bytes taken so far in the current download */
    bool faulty;          /* a byte of the current download was bad or arrived with a line error */
    uint32_t firstByteMs; /* when the current download's first byte arrived */
    uint32_t lastByteMs;
} Download;

/* True when byte holds two decimal digits and lies between low and high (packed BCD bounds). */
bool isPackedBcdInRange(uint8_t byte, uint8_t low, uint8_t high);

/* Takes one received byte at time nowMs (a free-running millisecond count). lineError is set
 * when the receiver flagged a framing or overrun error for this byte. Returns true when the byte
 * completes a good download, whose bytes are then in download->bytes. A download with any bad
 * byte is dropped whole once its sixth byte has arrived. */
bool downloadTake(Download* download, uint8_t byte, bool lineError, uint32_t nowMs);

#ifdef __cplusplus
}
#endif

#endif
