#include "app/download.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "app/call_sites.h"
#include "base/errors.h"
#include "console/text_console.h"

namespace korvalin {

namespace {

constexpr long double secondsPerDay = 86400.0L;
// The time of day only has hundredths (and a single-precision reading late in the day is
// coarser still); the monotonic clock caps the pause at 5 ms over, so a byte never leaves
// more than 0.41 s after the one before.
constexpr double longestOverrun = 0.005;
// A sleep that ends a little after the time of day has passed the deadline.
constexpr double readingMargin = 0.001;

struct DownloadField {
    std::int16_t ClockReading::*field;
    std::string_view label;
    CallSite conversion;
    CallSite write;
    // What the field's register can hold.
    std::int16_t lowest;
    std::int16_t highest;
};

// The order of the DS1307's timekeeping registers, less the day of the week.
constexpr DownloadField downloadFields[] = {
    {&ClockReading::second, " Seconds.", CallSite::secondsConversion, CallSite::secondsWrite, 0,
     59},
    {&ClockReading::minute, " Minutes.", CallSite::minutesConversion, CallSite::minutesWrite, 0,
     59},
    {&ClockReading::hour, " Hours...", CallSite::hoursConversion, CallSite::hoursWrite, 0, 23},
    {&ClockReading::day, " Date....", CallSite::dateConversion, CallSite::dateWrite, 1, 31},
    {&ClockReading::month, " Months..", CallSite::monthConversion, CallSite::monthWrite, 1, 12},
    {&ClockReading::yearOffset, " Year....", CallSite::yearConversion, CallSite::yearWrite, 0, 99},
};

// A leap second (23:59:60 in a time zone that counts them) has no place in the seconds
// register; the clock is set to the second before it.
constexpr std::int16_t leapSecond = 60;

std::int16_t valueToSend(const DownloadField& field, std::int16_t value) {
    return field.field == &ClockReading::second && value == leapSecond ? leapSecond - 1 : value;
}

// The one-character text of an encoded field. A value outside its register's range is never
// sent: a negative one would not fit a character, and from 100 up the tens no longer fit one
// digit (year 2100 would go out as A0h); 24 hours or a month 13 the clock cannot hold.
std::string byteText(const DownloadField& field, std::int16_t value, std::int16_t encoded) {
    if (value < field.lowest || value > field.highest || encoded < 0 || encoded > 255) {
        raiseError(error::illegalFunctionCall);
    }
    return std::string(1, static_cast<char>(encoded));
}

// A download held up too long is one the board has dropped, or surely will have: the failure
// waits until it has, so that what the user is told is certain.
void failIfHeldUp(double heldUp, double lastByteLeft, int lastByteSent, ChannelOutput& channels,
                  PauseClock& clock) {
    if (heldUp < longestGap) {
        return;
    }
    channels.noteDownloadHeldUp(1, heldUp, lastByteSent);
    const double dropped = lastByteLeft + boardHasDropped;
    for (double now = clock.monotonicSeconds(); now < dropped; now = clock.monotonicSeconds()) {
        clock.sleepFor(dropped - now);
    }
    raiseError(error::deviceTimeout);
}

}  // namespace

void encodeBcd(std::int16_t& value) {
    std::int16_t tens = 0;
    std::int16_t units = value;
    for (;;) {
        units = static_cast<std::int16_t>(units - 10);
        if (units < 0) {
            break;
        }
        tens = static_cast<std::int16_t>(tens + 1);
    }
    units = static_cast<std::int16_t>(units + 10);
    const auto shifted = static_cast<std::int16_t>((tens * 16) % 256);
    value = static_cast<std::int16_t>(units | shifted);
}

void pauseSeconds(float interval, PauseClock& clock) {
    const float start = clock.secondsSinceMidnight();
    const long double deadline = static_cast<long double>(start) + interval;
    const double began = clock.monotonicSeconds();
    const double shortestEnd = began + interval;
    const double longestEnd = shortestEnd + longestOverrun;
    for (;;) {
        long double now = clock.secondsSinceMidnight();
        if (now < start) {
            now += secondsPerDay;  // the time of day began again at midnight, or was set back
        }
        const double monotonicNow = clock.monotonicSeconds();
        if ((now > deadline && monotonicNow > shortestEnd) || monotonicNow >= longestEnd) {
            return;
        }
        const double toDeadline = static_cast<double>(deadline - now) + readingMargin;
        const double wakeAt =
            std::min(longestEnd, std::max(shortestEnd, monotonicNow + toDeadline));
        clock.sleepFor(wakeAt - monotonicNow);
    }
}

void downloadClock(const ClockReading& reading, TextConsole& console, ChannelOutput& channels,
                   PauseClock& clock) {
    int sent = 0;
    double lastByteLeft = 0;
    for (const DownloadField& field : downloadFields) {
        pauseSeconds(pacingInterval, clock);
        const std::int16_t value = valueToSend(field, reading.*field.field);
        std::int16_t working = value;
        std::string text;
        atSite(field.conversion, [&] {
            encodeBcd(working);
            text = byteText(field, value, working);
        });
        atSite(field.write, [&] {
            if (sent > 0) {
                failIfHeldUp(clock.monotonicSeconds() - lastByteLeft, lastByteLeft, sent, channels,
                             clock);
            }
            channels.selectOutputChannel(1);
            channels.writeChannelText(text);
            channels.endOutput();
            const double left = clock.monotonicSeconds();
            if (sent > 0) {
                failIfHeldUp(left - lastByteLeft, left, sent, channels, clock);
            }
            lastByteLeft = left;
        });
        ++sent;
        console.printText(field.label);
        console.printNumber(value);
        console.printText(" Downloaded");
        console.endLine();
    }
    // The last byte has long left when the pause ends on a line that works; one that still
    // holds it is waited for, and fails at its byte, so that the download is never told done
    // before every byte has gone.
    pauseSeconds(pacingInterval, clock);
    atSite(downloadFields[std::size(downloadFields) - 1].write, [&] { channels.waitUntilSent(1); });
}

}  // namespace korvalin
