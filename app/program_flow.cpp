#include "app/program_flow.h"

#include <algorithm>
#include <new>

#include "app/call_sites.h"
#include "console/text_console.h"
#include "platform/text_sink.h"

namespace korvalin {

namespace {

// Wakes just after the host clock's next whole second, so the new second is sampled.
constexpr double pastTheSecond = 0.0005;
// The pauses own their deadline: a redraw that a resize asks for during the download waits for
// a sleep with at least this much of it left (the one that starts a pause, right after a byte),
// so that it never holds up the next byte. Curses takes some 90 ms to make a 1000 by 1000 screen.
constexpr double roomForARedraw = 0.3;

class Program : PauseClock {
  public:
    explicit Program(ProgramParts& parts)
        : parts_(parts), sampling_(parts.clock, parts.choices.utc) {}

    void run() {
        startUp();
        while (!displayFrame()) {
        }
        atSite(CallSite::placeDownload, [&] { console().placeCursor(8, 1, 0); });
        downloading_ = true;
        downloadClock(sampling_.reading(), console(), parts_.channels, *this);
        downloading_ = false;
        if (redrawOwed_) {
            parts_.terminal.redrawAll();
        }
        atSite(CallSite::placeCompletion, [&] { console().placeCursor(15, 3, 0); });
        console().printText("  Current Time and Date downloaded");
        console().endLine();
        show();
        if (stopHeld_) {
            stopWithTheTerminalGivenBack(parts_.terminal, parts_.wait, console());
        }
    }

  private:
    TextConsole& console() { return parts_.console; }

    void show() {
        parts_.terminal.present(console().screen(), console().cursor(), console().cursorVisible());
    }

    void startUp() {
        atSite(CallSite::setColours, [&] { console().setColours(7, 1); });
        atSite(CallSite::clearScreen, [&] { console().clearScreen(); });
        show();
        atSite(CallSite::openChannel, [&] { parts_.channels.openSerialChannel(portSpec, 1); });
        settledAt_ = parts_.clock.monotonicSeconds() + parts_.choices.settleSeconds;
        atSite(CallSite::placeTitle, [&] { console().placeCursor(1, 3, 0); });
        console().printText("The current time and date is:-");
    }

    // One frame: sample, redraw the three rows, poll once (not while a space is held). True
    // when the space bar is taken.
    bool displayFrame() {
        sampling_.readDate();
        sampling_.readTime();
        const ClockReading& reading = sampling_.reading();
        atSite(CallSite::placeTimeRow, [&] { console().placeCursor(3, 3, 0); });
        printRow("Time  ", reading.hour, reading.minute, reading.second);
        atSite(CallSite::placeDateRow, [&] { console().placeCursor(4, 3, 0); });
        printRow("Date  ", reading.day, reading.month,
                 static_cast<std::int16_t>(reading.yearOffset + 2000));
        atSite(CallSite::placePrompt, [&] { console().placeCursor(6, 3, 0); });
        console().printText("Press the spacebar to download to the DS1307");
        show();
        spaceHeld_ = spaceHeld_ || spaceRead();
        return spaceHeld_ && boardSettled();
    }

    // The key poll, and unless it read the space bar, the wait until the next frame.
    bool spaceRead() {
        const std::string key = console().pollKey();
        if (key == " ") {
            return true;
        }
        if (key.empty() && !keysAlreadyRead()) {
            waitForNextFrame();
        } else {
            // Input that never pauses must not keep signals out.
            act(parts_.wait.waitForEvent(0, false));
        }
        return false;
    }

    // A board that resets as the port opens misses what comes before its boot loader is done:
    // a space that came sooner waits, with the display going on, and the frame after the
    // settle time takes it with a fresh sample. Nothing more is read meanwhile, so the end of
    // redirected input cannot lose the space.
    bool boardSettled() {
        const double settleLeft = settledAt_ - parts_.clock.monotonicSeconds();
        if (settleLeft <= 0) {
            return true;
        }
        act(parts_.wait.waitForEvent(std::min(settleLeft, untilTheShownTimeChanges()), false));
        return false;
    }

    void printRow(std::string_view label, std::int16_t first, std::int16_t second,
                  std::int16_t third) {
        console().printText(label);
        console().printNumber(first);
        console().printText(":");
        console().printNumber(second);
        console().printText(":");
        console().printNumber(third);
    }

    // Keys the terminal has read already would not wake the wait.
    bool keysAlreadyRead() {
        // With redirected input the keys do not come from the terminal, so its keyboard says
        // nothing about what is waiting.
        return !parts_.inputRedirected && parts_.terminal.keyboard().keyWaiting();
    }

    double untilTheShownTimeChanges() {
        return parts_.clock.secondsUntilNextWholeSecond() + pastTheSecond;
    }

    // Until a key or input arrives, or the shown time can change.
    void waitForNextFrame() { act(parts_.wait.waitForEvent(untilTheShownTimeChanges(), true)); }

    void act(HostWait::Wake wake) {
        if (downloading_ && wake == HostWait::Wake::resize) {
            redrawOwed_ = true;
            return;
        }
        switch (answerWake(wake, parts_.terminal, parts_.wait, console(), downloading_)) {
            case AfterWake::end:
                throw TerminationRequested{*parts_.wait.termination()};
            case AfterWake::stopHeld:
                stopHeld_ = true;
                break;
            case AfterWake::goOn:
                break;
        }
    }

    float secondsSinceMidnight() override { return sampling_.secondsSinceMidnight(); }
    double monotonicSeconds() override { return parts_.clock.monotonicSeconds(); }
    void sleepFor(double seconds) override {
        // Showing may take a moment of the pause itself.
        const double end = parts_.clock.monotonicSeconds() + seconds;
        if (redrawOwed_ && seconds >= roomForARedraw) {
            redrawOwed_ = false;
            parts_.terminal.redrawAll();
        }
        show();
        act(parts_.wait.waitForEvent(std::max(0.0, end - parts_.clock.monotonicSeconds()), false));
    }

    ProgramParts& parts_;
    ClockSampling sampling_;
    // On the monotonic clock: when a space may be taken.
    double settledAt_ = 0;
    bool spaceHeld_ = false;
    bool downloading_ = false;
    bool stopHeld_ = false;
    bool redrawOwed_ = false;  // a resize during the download, not drawn yet
};

}  // namespace

void stopWithTheTerminalGivenBack(Terminal& terminal, HostWait& wait, const TextConsole& console) {
    // The order matters: the terminal is given back before the process stops, and redrawn in full
    // only after it goes on, since others may have written on it meanwhile.
    terminal.suspend(console.belowTheText());
    wait.stopUntilContinued();
    terminal.redrawAll();
}

AfterWake answerWake(HostWait::Wake wake, Terminal& terminal, HostWait& wait,
                     const TextConsole& console, bool holdStop) {
    switch (wake) {
        case HostWait::Wake::termination:
            return AfterWake::end;
        case HostWait::Wake::resize:
            terminal.redrawAll();
            break;
        case HostWait::Wake::stop:
            if (holdStop) {
                // Nothing is done to the terminal here; the caller has to remember the stop and
                // carry it out later.
                return AfterWake::stopHeld;
            }
            stopWithTheTerminalGivenBack(terminal, wait, console);
            break;
        // These need no answer of their own: the caller's next step samples the clock or polls the
        // keys anyway.
        case HostWait::Wake::timeout:
        case HostWait::Wake::input:
        case HostWait::Wake::clockStep:
            break;
    }
    return AfterWake::goOn;
}

Ending runProgram(ProgramParts& parts) {
    try {
        // Program is made inside the try, so a failure while it is being built also becomes an
        // Ending.
        Program(parts).run();
    } catch (const InputEnded&) {
        return Ending{Ending::Kind::inputEnded, 0, {}, {}};
    } catch (const TerminationRequested& requested) {
        return Ending{Ending::Kind::termination, 0, {}, requested.reason};
    } catch (const ProgramFailure& failure) {
        return Ending{Ending::Kind::failure, failure.number, failure.site, {}};
    } catch (const OperationFailed& failed) {
        return Ending{Ending::Kind::failure, failed.number, {}, {}};
    } catch (const OutputLost& lost) {
        // A reader that went away counts as a termination, with its own reason; any other lost
        // output is reported as such.
        if (lost.readerGone) {
            return Ending{Ending::Kind::termination, 0, {}, TerminationReason::outputClosed};
        }
        return Ending{Ending::Kind::outputLost, 0, {}, {}};
    } catch (const std::bad_alloc&) {
        return Ending{Ending::Kind::failure, error::startupOutOfMemory, {}, {}};
    }
    return Ending{};
}

}  // namespace korvalin
