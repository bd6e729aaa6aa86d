// The download: the last clock sample sent to the board as six packed-BCD bytes, paced.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/korvalin.h"

namespace korvalin {

class TextConsole;

// The pause between bytes: 0.4 s held in single precision, as the board's timing was set for.
constexpr float pacingInterval = 0.4f;
// The board drops a download whose bytes come 1 s or more apart. The program knows when a
// byte left only as closely as its write returned, so a gap that has reached 0.9 s counts as
// one the board did not wait for.
constexpr double longestGap = 0.9;
// Once a gap broke the download, nothing more is sent, and the failure comes this long after
// the last byte: by then the board has surely dropped what it received.
constexpr double boardHasDropped = 1.1;

// The clocks and the sleep a pause is made of.
class PauseClock {
  public:
    virtual ~PauseClock() = default;
    // The time of day in seconds, with hundredths; starts again from 0 at midnight.
    virtual float secondsSinceMidnight() = 0;
    virtual double monotonicSeconds() = 0;
    virtual void sleepFor(double seconds) = 0;
};

// The serial channels as the program uses them: channel 1 opened at start-up, the download's
// bytes written to it.
class ChannelOutput {
  public:
    virtual ~ChannelOutput() = default;
    virtual void openSerialChannel(std::string_view spec, int channel) = 0;
    virtual void selectOutputChannel(int channel) = 0;
    virtual void writeChannelText(std::string_view text) = 0;
    virtual void endOutput() = 0;
    // Returns once every byte written to `channel` has left; 24 when the line stopped taking
    // them within the port's bound.
    virtual void waitUntilSent(int channel) = 0;
    // Records, for the user to be told after the end, that the download on `channel` was held
    // up for `seconds` after its byte `lastByteSent` (1 to 6).
    virtual void noteDownloadHeldUp(int channel, double seconds, int lastByteSent) = 0;
};

// Replaces a value from 0 to 99 by its packed-BCD form; a negative value comes back unchanged.
void encodeBcd(std::int16_t& value);

// Returns once `interval` has passed: the time of day must pass start + interval, and the
// monotonic clock must agree, so a pause neither ends early nor hangs across midnight or a
// step of the host clock. It lasts at most 5 ms longer than asked.
void pauseSeconds(float interval, PauseClock& clock);

// Sends the six fields of `reading` on channel 1 with a pause before each and one after the
// last, printing a progress line per byte from the console's cursor. A field outside its
// register's range (a year outside 2000 to 2099, an hour above 23, ...) fails at its byte
// with error 5, after the bytes before it have gone; a leap second goes out as 59. A gap of
// longestGap or more since the last byte left, before the next one goes or because its write
// took that long (a stop, a suspend, a held line), fails at that byte's write with error 24,
// boardHasDropped after the last byte. After the pause that follows the last byte, it returns
// once every byte has left: a line that does not take them within the port's bound fails with
// error 24 at the last byte's write.
void downloadClock(const ClockReading& reading, TextConsole& console, ChannelOutput& channels,
                   PauseClock& clock);

}  // namespace korvalin
