/*
 * Pins the wording of failure reports, the order of the call-site addresses and the steps by which
 * a run ends. For the last, runEndSequence is given an Ending and a recorder in place of the
 * platform: it calls the recorder through EndServices, and each write, close, key wait and restore
 * adds one entry to a log. The recorder's fields must be set before the run, since they decide how
 * the close fails, whether there is a terminal and when a termination arrives. Comparing the whole
 * log as well as the exit status makes an added, missing or moved step fail the test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/call_sites.h"
#include "runtime/end_sequence.h"
#include "runtime/failure_report.h"

namespace korvalin {
namespace {

// Both halves of the site are printed as four upper-case hex digits with leading zeros, so
// {0xABCD, 0x00EF} reads ABCD:00EF and {0, 0} reads 0000:0000. A number without a message of its
// own, such as 200, falls back to "Unprintable error". The last four rows pass a site as well, to
// show that it is left out of their text.
TEST(FailureReport, ReadsAsOneLine) {
    struct Case {
        ErrorNumber number;
        FailureSite site;
        const char* line;
    };
    const Case cases[] = {
        {5,
         {0x0E6B, 0x02E8},
         "\r\nIllegal function call in module KORVALIN at address 0E6B:02E8\r\n"},
        {68,
         {0x0E6B, 0x0031},
         "\r\nDevice unavailable in module KORVALIN at address 0E6B:0031\r\n"},
        {70, {0xABCD, 0x00EF}, "\r\nPermission denied in module KORVALIN at address ABCD:00EF\r\n"},
        {7, {0, 0}, "\r\nOut of memory in module KORVALIN at address 0000:0000\r\n"},
        {24, {1, 2}, "\r\nDevice timeout in module KORVALIN at address 0001:0002\r\n"},
        {64, {1, 2}, "\r\nBad file name in module KORVALIN at address 0001:0002\r\n"},
        {11, {1, 2}, "\r\nDivision by zero in module KORVALIN at address 0001:0002\r\n"},
        {200, {1, 2}, "\r\nUnprintable error in module KORVALIN at address 0001:0002\r\n"},
        // Start-up and memory-system failures name no place.
        {0x9800, {1, 2}, "\r\nRequires DOS 2.10 or later\r\n"},
        {0x9802, {1, 2}, "\r\nOut of memory\r\n"},
        {0x9803, {1, 2}, "\r\nDOS memory-arena error\r\n"},
        {0x9804, {1, 2}, "\r\nFar heap corrupt\r\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failureReport(c.number, c.site), c.line) << c.number;
    }
}

// The list must stay in ascending address order: a new site goes where its address belongs, not at
// the end.
TEST(CallSites, EachSiteHasItsOwnAddress) {
    const CallSite sites[] = {
        CallSite::setColours,      CallSite::clearScreen,       CallSite::openChannel,
        CallSite::placeTitle,      CallSite::placeTimeRow,      CallSite::placeDateRow,
        CallSite::placePrompt,     CallSite::placeDownload,     CallSite::secondsConversion,
        CallSite::secondsWrite,    CallSite::minutesConversion, CallSite::minutesWrite,
        CallSite::hoursConversion, CallSite::hoursWrite,        CallSite::dateConversion,
        CallSite::dateWrite,       CallSite::monthConversion,   CallSite::monthWrite,
        CallSite::yearConversion,  CallSite::yearWrite,         CallSite::placeCompletion,
    };
    // Comparing neighbours is enough: if each value is greater than the one before it, no two in
    // the list can be equal. The index printed on failure is that of the later of the pair.
    for (std::size_t i = 1; i < std::size(sites); ++i) {
        EXPECT_LT(static_cast<int>(sites[i - 1]), static_cast<int>(sites[i])) << i;
    }
}

// A host's exit status for each termination: one of its own for each.
int fakeExitStatus(TerminationReason reason) {
    // The offset keeps small enumerator values away from 0, 1 and 3, the statuses expected of the
    // other endings, so a mix-up cannot pass unnoticed.
    return 200 + static_cast<int>(reason);
}

// Records what the end sequence does, in order.
class RecordingEnd : public EndServices {
  public:
    // The text is logged with its line breaks as they are, so the tests also fix where each CR LF
    // goes.
    void writeDirect(std::string_view text) override {
        log.push_back("write " + std::string(text));
    }
    // The entry is made before the failure is raised, so a close that fails still shows in the
    // log.
    void closeAllChannels() override {
        log.push_back("close");
        if (closeFailure != 0) {
            const ErrorNumber number = closeFailure;
            // Cleared before raising, so the failure happens once. A second close would then
            // succeed, and would be seen only as a second "close" in the log.
            closeFailure = 0;
            raiseError(number);
        }
    }
    bool interactive() const override { return isInteractive; }
    // Leaves no entry, so the sequence may ask at any point and any number of times without
    // changing the expected logs.
    std::optional<TerminationReason> termination() const override { return terminationAtClose; }
    // An empty result stands for a key pressed; a reason means that the wait was ended by a
    // termination instead.
    std::optional<TerminationReason> awaitKey() override {
        log.push_back("key");
        return terminationAtPrompt;
    }
    void restoreConsole(CursorAtEnd cursor) override {
        log.push_back(cursor == CursorAtEnd::belowTheText ? "restore below the text" : "restore");
    }
    int terminationExitStatus(TerminationReason reason) const override {
        return fakeExitStatus(reason);
    }

    std::vector<std::string> log;
    // The defaults describe a terminal on which nothing fails and no signal comes; a test changes
    // only what it is about.
    bool isInteractive = true;
    ErrorNumber closeFailure = 0;
    std::optional<TerminationReason> terminationAtPrompt;
    std::optional<TerminationReason> terminationAtClose;  // arrived by the end of the close
};

// The empty last member is the termination reason, which a failure does not have.
const Ending yearFailure{Ending::Kind::failure, error::illegalFunctionCall, {0x0E6B, 0x02E8}, {}};

// The report goes out before the channels are closed and the prompt only after. The line breaks
// around the prompt are separate writes, and the console is restored last, once the key has come.
TEST(EndSequence, FailureReportsClosesThenPromptsThenRestores) {
    RecordingEnd end;
    EXPECT_EQ(runEndSequence(yearFailure, end), 1);
    EXPECT_EQ(end.log,
              (std::vector<std::string>{
                  "write \r\nIllegal function call in module KORVALIN at address 0E6B:02E8\r\n",
                  "close", "write \r\n", "write Hit any key to return to system", "key",
                  "write \r\n", "restore"}));
}

// Without a terminal the prompt goes together with both of its line breaks; the report and status
// 1 stay the same.
TEST(EndSequence, NoPromptWhenAHandleIsRedirected) {
    RecordingEnd end;
    end.isInteractive = false;
    EXPECT_EQ(runEndSequence(yearFailure, end), 1);
    EXPECT_EQ(end.log,
              (std::vector<std::string>{
                  "write \r\nIllegal function call in module KORVALIN at address 0E6B:02E8\r\n",
                  "close", "restore"}));
}

// The recorder is left interactive here, so it is the kind of ending, not a redirected handle,
// that keeps the prompt away.
TEST(EndSequence, EndingsWithoutAReport) {
    struct Case {
        Ending ending;
        int status;
        std::string restore;
    };
    const Case cases[] = {
        {Ending{}, 0, "restore"},
        {Ending{Ending::Kind::termination, 0, {}, TerminationReason::terminated},
         fakeExitStatus(TerminationReason::terminated), "restore below the text"},
        {Ending{Ending::Kind::termination, 0, {}, TerminationReason::hangUp},
         fakeExitStatus(TerminationReason::hangUp), "restore below the text"},
        {Ending{Ending::Kind::outputLost, 0, {}}, 1, "restore"},
        {Ending{Ending::Kind::inputEnded, 0, {}}, 3, "restore"},
    };
    for (const Case& c : cases) {
        RecordingEnd end;
        EXPECT_EQ(runEndSequence(c.ending, end), c.status);
        EXPECT_EQ(end.log, (std::vector<std::string>{"close", c.restore}));
    }
}

// A memory-system failure is reported by its message alone; a line that stopped taking
// bytes names the end sequence's own address and, on a terminal, asks for a key.
TEST(EndSequence, AFailingCloseIsReportedOnceAndNeverRunTwice) {
    struct Case {
        ErrorNumber failure;
        bool interactive;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {error::memoryArenaError,
         true,
         {"close", "write \r\nDOS memory-arena error\r\n", "restore"}},
        {error::deviceTimeout,
         false,
         {"close", "write \r\nDevice timeout in module KORVALIN at address 0F2A:0012\r\n",
          "restore"}},
        {error::deviceTimeout,
         true,
         {"close", "write \r\nDevice timeout in module KORVALIN at address 0F2A:0012\r\n",
          "write \r\n", "write Hit any key to return to system", "key", "write \r\n", "restore"}},
    };
    for (const Case& c : cases) {
        RecordingEnd end;
        end.closeFailure = c.failure;
        end.isInteractive = c.interactive;
        // The run starts from an ordinary ending, which would give status 0; the failing close
        // alone turns it into 1.
        EXPECT_EQ(runEndSequence(Ending{}, end), 1);
        EXPECT_EQ(end.log, c.log);
    }
}

// The signal's status replaces the 1 that the failure would have given, and the cursor goes below
// the text as for any termination.
TEST(EndSequence, ATerminationAtThePromptEndsWithItsStatus) {
    RecordingEnd end;
    end.terminationAtPrompt = TerminationReason::terminated;
    EXPECT_EQ(runEndSequence(yearFailure, end), fakeExitStatus(TerminationReason::terminated));
    EXPECT_EQ(end.log.back(), "restore below the text");
}

// A signal that comes while the channel drains at the end is acted on as one that came before:
// no prompt waits for a key, and the status is the signal's.
TEST(EndSequence, ATerminationDuringTheCloseCutsTheEndShort) {
    // In the second row the report is already written when the signal arrives, so it stays in the
    // log; only the steps after the close change.
    const std::pair<Ending, std::vector<std::string>> cases[] = {
        {Ending{}, {"close", "restore below the text"}},
        {yearFailure,
         {"write \r\nIllegal function call in module KORVALIN at address 0E6B:02E8\r\n", "close",
          "restore below the text"}},
    };
    for (const auto& [ending, log] : cases) {
        RecordingEnd end;
        end.terminationAtClose = TerminationReason::quit;
        EXPECT_EQ(runEndSequence(ending, end), fakeExitStatus(TerminationReason::quit));
        EXPECT_EQ(end.log, log);
    }
}

}  // namespace
}  // namespace korvalin
