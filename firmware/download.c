#include "download.h"

/* The DS1307's own range for each register the download fills, as packed BCD. */
static const uint8_t fieldLow[downloadLength] = {0x00, 0x00, 0x00, 0x01, 0x01, 0x00};
static const uint8_t fieldHigh[downloadLength] = {0x59, 0x59, 0x23, 0x31, 0x12, 0x99};

bool isPackedBcdInRange(uint8_t byte, uint8_t low, uint8_t high) {
    /* With both digits decimal, packed BCD orders like the numbers it holds. */
    return (byte >> 4) <= 9 && (byte & 0x0F) <= 9 && byte >= low && byte <= high;
}

bool downloadTake(Download* download, uint8_t byte, bool lineError, uint32_t nowMs) {
    /* Unsigned difference: correct across a wrap of the millisecond count. */
    if (download->count > 0 && nowMs - download->lastByteMs >= downloadGapMs) {
        download->count = 0;
    }
    if (download->count == 0) {
        download->faulty = false;
        download->firstByteMs = nowMs;
    }
    download->lastByteMs = nowMs;
    uint8_t position = download->count;
    if (lineError || !isPackedBcdInRange(byte, fieldLow[position], fieldHigh[position])) {
        download->faulty = true;
    }
    download->bytes[position] = byte;
    download->count = position + 1;
    if (download->count < downloadLength) {
        return false;
    }
    download->count = 0;
    return !download->faulty;
}
