#include "app/program_flow.h"

#include <algorithm>

#include "app/call_sites.h"
#include "console/text_console.h"
#include "runtime/ending.h"

namespace korvalin {

namespace {

// Wakes just after the host clock's next whole second, so the new second is sampled.
constexpr double pastTheSecond = 0.0005;

class Program : PauseClock {
  public:
    explicit Program(ProgramParts& parts) : parts_(parts), sampling_(parts.clock) {}

    [[noreturn]] void run() {
        startUp();
        while (!displayFrame()) {
        }
        atSite(CallSite::placeDownload, [&] { console().placeCursor(8, 1, 0); });
        downloading_ = true;
        downloadClock(sampling_.reading(), console(), parts_.channels, *this);
        downloading_ = false;
        atSite(CallSite::placeCompletion, [&] { console().placeCursor(15, 3, 0); });
        console().printText("  Current Time and Date downloaded");
        console().endLine();
        show();
        if (stopHeld_) {
            stopUntilContinued();
        }
        endProgram();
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
        atSite(CallSite::placeTitle, [&] { console().placeCursor(1, 3, 0); });
        console().printText("The current time and date is:-");
    }

    // One frame: sample, redraw the three rows, poll once. True when the space bar was read.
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
        return !parts_.inputRedirected && parts_.terminal.keyboard().keyWaiting();
    }

    // Until a key or input arrives, or the shown time can change.
    void waitForNextFrame() {
        act(parts_.wait.waitForEvent(parts_.clock.secondsUntilNextWholeSecond() + pastTheSecond,
                                     true));
    }

    void act(HostWait::Wake wake) {
        switch (wake) {
            case HostWait::Wake::termination:
                throw TerminationRequested{*parts_.wait.termination()};
            case HostWait::Wake::resize:
                parts_.terminal.redrawAll();
                break;
            case HostWait::Wake::stop:
                // Stopped between two bytes the board would give up the download.
                if (downloading_) {
                    stopHeld_ = true;
                } else {
                    stopUntilContinued();
                }
                break;
            default:
                break;
        }
    }

    void stopUntilContinued() {
        stopWithTheTerminalGivenBack(parts_.terminal, parts_.wait, console());
    }

    float secondsSinceMidnight() override { return sampling_.secondsSinceMidnight(); }
    double monotonicSeconds() override { return parts_.clock.monotonicSeconds(); }
    void sleepFor(double seconds) override {
        // Showing may take a moment of the pause itself.
        const double end = parts_.clock.monotonicSeconds() + seconds;
        show();
        act(parts_.wait.waitForEvent(std::max(0.0, end - parts_.clock.monotonicSeconds()), false));
    }

    ProgramParts& parts_;
    ClockSampling sampling_;
    bool downloading_ = false;
    bool stopHeld_ = false;
};

}  // namespace

void stopWithTheTerminalGivenBack(Terminal& terminal, HostWait& wait, const TextConsole& console) {
    terminal.suspend(console.belowTheText());
    wait.stopUntilContinued();
    terminal.redrawAll();
}

void runProgram(ProgramParts& parts) {
    Program(parts).run();
}

}  // namespace korvalin
