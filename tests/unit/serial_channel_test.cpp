/*
 * Checks how ChannelTable opens, writes to and closes numbered serial channels, by the exact calls
 * it makes on a fake host. The host hands out a device for each claimed port, and host and devices
 * write to one log, which shows the order across ports as well. An open runs through claim, line
 * settings, control lines and perhaps a wait for modem lines; after it a channel must be selected
 * before text is written. Host fields set beforehand choose which step fails, and failureOf turns
 * the failure into its error number, with 0 for none. Tests of later steps clear the log after the
 * open.
 */
#include "serial/serial_channel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "operation_failure.h"

namespace korvalin {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// With all four limits at 0, neither the open nor a write waits for a modem line, so tests that
// are not about waiting use this.
constexpr const char* portSpec = "COM1:9600,N,8,1,CD0,CS0,DS0,OP0";

// The order is fixed as dcd, cts, dsr whatever the mask, so the expected texts are stable: dcd and
// dsr together give "dcd+dsr", and a mask of 0 gives an empty text.
std::string lineNames(unsigned lines) {
    std::string names;
    for (const auto& [bit, name] :
         {std::pair{modemLine::dcd, "dcd"}, {modemLine::cts, "cts"}, {modemLine::dsr, "dsr"}}) {
        if (lines & bit) {
            names += names.empty() ? name : std::string("+") + name;
        }
    }
    return names;
}

// Records every call in one log shared by the host and its ports.
struct FakeSerialHost final : SerialHost {
    // Keeps a reference to the host, so the host must outlive it. The tests declare the host
    // before the table for that reason: the table is then destroyed first.
    struct Device final : SerialDevice {
        Device(FakeSerialHost& host, int port) : host(host), port(port) {}
        void note(const std::string& what) {
            host.log.push_back("port" + std::to_string(port) + " " + what);
        }
        // Parity and stop bits are logged as their enumerator numbers; "N" and "1" in a spec come
        // out as parity0 and stop0.
        void programLine(const LineFormat& f) override {
            note("program " + std::to_string(f.speed) + " " + std::to_string(f.dataBits) +
                 " parity" + std::to_string(int(f.parity)) + " stop" +
                 std::to_string(int(f.stopBits)));
        }
        // A problem here is returned, not raised, so the open goes on with a port that still
        // works.
        std::optional<PortProblem> raiseControlLines() override {
            note("raise DTR RTS");
            return host.controlLinesNote;
        }
        // Answers at once and only logs the limit, so a test of a timeout takes no time.
        bool awaitLines(unsigned lines, int timeoutMs) override {
            note("await " + lineNames(lines) + " " + std::to_string(timeoutMs));
            // All the lines asked for must be up, not just one: with only DSR up, a wait for DCD
            // and DSR fails.
            return (host.linesUp & lines) == lines;
        }
        // One entry for each byte, so the log shows values and order but not how the bytes were
        // grouped into calls.
        void write(std::span<const std::uint8_t> bytes) override {
            for (auto b : bytes) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "%02X", b);
                note(std::string("write ") + hex);
            }
        }
        void waitUntilSent() override {
            note("wait until sent");
            // Ports are numbered from 1 in these tests, so the default of 0 makes no port fail.
            // The same holds for closeFailurePort.
            if (host.sendFailurePort == port) {
                raisePortFailure(error::deviceTimeout, {"port" + std::to_string(port),
                                                        PortCause::lineStopped, 0, "", ""});
            }
        }
        void close() override {
            note("close");
            // The setting is not cleared, so closing the same port again would raise again and
            // leave a second entry.
            if (host.closeFailurePort == port) {
                raisePortFailure(error::memoryArenaError, {"port" + std::to_string(port),
                                                           PortCause::lineStopped, 0, "", ""});
            }
        }
        FakeSerialHost& host;
        int port;
    };

    std::unique_ptr<SerialDevice> claimPort(int port) override {
        log.push_back("claim " + std::to_string(port));
        // A refused claim is logged but yields no device, which is why no close follows it in the
        // expected logs.
        if (claimFailure != 0) {
            raisePortFailure(claimFailure,
                             {"port" + std::to_string(port), PortCause::inUse, 0, "", ""});
        }
        return std::make_unique<Device>(*this, port);
    }

    std::string deviceName(int port) const override { return "port" + std::to_string(port); }

    std::optional<PortProblem> controlLinesNote;
    std::vector<std::string> log;
    ErrorNumber claimFailure = 0;
    unsigned linesUp = modemLine::dcd | modemLine::cts | modemLine::dsr;
    int closeFailurePort = 0;
    int sendFailurePort = 0;
};

using korvalin::fakes::failureOf;

TEST(SerialChannel, PortSpecOpensWithoutWaitingAndSendsOnlyTheWrittenBytes) {
    FakeSerialHost host;
    ChannelTable table(host);
    table.openSerialChannel(portSpec, 1);
    EXPECT_THAT(host.log, ElementsAre("claim 1", "port1 program 9600 8 parity0 stop0",
                                      "port1 raise DTR RTS"));
    host.log.clear();
    // The download bytes of 00:09:10, 13th... each as its own one-character text.
    for (const char byte : std::string("\x00\x09\x0A\x0D\xFF", 5)) {
        // endOutput drops the selection, so the channel has to be selected again for each byte.
        table.selectOutputChannel(1);
        // The count form makes a text of length one even for the byte 00, which a C string would
        // take for its end.
        table.writeChannelText(std::string(1, byte));
        table.endOutput();
    }
    // The close adds no byte of its own: after FF the log holds nothing but the close.
    table.closeAllChannels();
    EXPECT_THAT(host.log, ElementsAre("port1 write 00", "port1 write 09", "port1 write 0A",
                                      "port1 write 0D", "port1 write FF", "port1 close"));
}

// A spec passes two checks. One that cannot be parsed, like "NN", fails before the host is called;
// one that parses but asks for settings that are refused, like 9601, fails after the claim and
// before the line is programmed. The second kind therefore has a port to close. When the claim
// fails too, its error is the one reported.
TEST(SerialChannel, LineSettingsAreRefusedOnlyOnceThePortIsClaimedAndThePortIsGivenBack) {
    struct Case {
        const char* spec;
        ErrorNumber claimFailure;
        ErrorNumber expected;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"COM1:9601,N,8,1,CD0,CS0,DS0,OP0", 0, error::badFileName, {"claim 1", "port1 close"}},
        {"COM2:9600,E,8,1,CD0,CS0,DS0,OP0", 0, error::badFileName, {"claim 2", "port2 close"}},
        // A missing port is found first.
        {"COM1:9601,N,8,1,CD0,CS0,DS0,OP0",
         error::deviceUnavailable,
         error::deviceUnavailable,
         {"claim 1"}},
        {portSpec, error::deviceUnavailable, error::deviceUnavailable, {"claim 1"}},
        {portSpec, error::permissionDenied, error::permissionDenied, {"claim 1"}},
        // The grammar refuses before anything is touched.
        {"COM1:9600,NN,8,1", 0, error::badFileName, {}},
    };
    for (const auto& c : cases) {
        FakeSerialHost host;
        host.claimFailure = c.claimFailure;
        ChannelTable table(host);
        EXPECT_EQ(failureOf([&] { table.openSerialChannel(c.spec, 1); }), c.expected) << c.spec;
        EXPECT_EQ(host.log, c.log) << c.spec;
        // Channel 1 must not stay taken by the failed open, or a later select would find a channel
        // without a usable port.
        EXPECT_EQ(failureOf([&] { table.selectOutputChannel(1); }), error::illegalFunctionCall)
            << "left registered: " << c.spec;
    }
}

// The lines with a limit other than 0 are awaited together, in one call with one timeout. OP gives
// that timeout when present, as in "await dcd 500", and OP0 turns the wait off whatever CD and DS
// say. Without OP, CD100 with DS200 waits 2000, ten times the larger limit.
TEST(SerialChannel, OpenAwaitsDsrAndDcdOnlyWhenMonitoredAndOpenTimeoutIsSet) {
    struct Case {
        const char* spec;
        unsigned linesUp;
        std::string awaited;  // empty: no wait
        ErrorNumber expected;
    };
    const unsigned all = modemLine::dcd | modemLine::cts | modemLine::dsr;
    const Case cases[] = {
        {"COM1:9600,N,8,1", all, "await dsr 10000", 0},
        {"COM1:9600,N,8,1,CD100,DS0,OP500", all, "await dcd 500", 0},
        {"COM1:9600,N,8,1,CD100,DS200", all, "await dcd+dsr 2000", 0},
        {"COM1:9600,N,8,1,CD100,DS200,OP0", 0, "", 0},
        {"COM1:9600,N,8,1,CS500,CD0,DS0", 0, "", 0},  // CTS is never awaited at the open
        {"COM1:9600,N,8,1", modemLine::dcd | modemLine::cts, "await dsr 10000",
         error::deviceTimeout},
        {"COM1:9600,N,8,1,CD5,DS0,OP50", modemLine::dsr, "await dcd 50", error::deviceTimeout},
    };
    for (const auto& c : cases) {
        FakeSerialHost host;
        host.linesUp = c.linesUp;
        ChannelTable table(host);
        EXPECT_EQ(failureOf([&] { table.openSerialChannel(c.spec, 1); }), c.expected) << c.spec;
        std::vector<std::string> expected = {"claim 1", "port1 program 9600 8 parity0 stop0",
                                             "port1 raise DTR RTS"};
        // The wait comes after DTR and RTS are raised, so it goes behind the three entries that
        // every row shares.
        if (!c.awaited.empty()) {
            expected.push_back("port1 " + c.awaited);
        }
        // A timeout comes when the port is already claimed, so it has to be closed again.
        if (c.expected != 0) {
            expected.push_back("port1 close");
        }
        EXPECT_EQ(host.log, expected) << c.spec;
    }
}

// Unlike the open, a write waits for each line in a call of its own, in the order CTS, DSR, DCD
// and with that line's limit; a limit of 0 skips the line. The first line that stays down ends the
// write before any byte goes out.
TEST(SerialChannel, EachWriteAwaitsTheMonitoredLinesWithTheirOwnLimits) {
    struct Case {
        const char* spec;
        unsigned linesUp;
        std::vector<std::string> log;
        ErrorNumber expected;
    };
    const unsigned all = modemLine::dcd | modemLine::cts | modemLine::dsr;
    const Case cases[] = {
        {"COM1:9600,N,8,1,CS300,CD0,DS0,OP0", all, {"port1 await cts 300", "port1 write 41"}, 0},
        {"COM1:9600,N,8,1,CS1,DS2,CD3,OP0",
         all,
         {"port1 await cts 1", "port1 await dsr 2", "port1 await dcd 3", "port1 write 41"},
         0},
        {"COM1:9600,N,8,1,CS300,CD0,DS0,OP0", 0, {"port1 await cts 300"}, error::deviceTimeout},
        {"COM1:9600,N,8,1,CS0,CD0,DS70,OP0",
         modemLine::cts | modemLine::dcd,
         {"port1 await dsr 70"},
         error::deviceTimeout},
        // Unmonitored lines may all be down.
        {portSpec, 0, {"port1 write 41"}, 0},
    };
    for (const auto& c : cases) {
        FakeSerialHost host;
        host.linesUp = c.linesUp;
        ChannelTable table(host);
        // Each spec here has OP0, so the open succeeds even in the rows where the lines are down.
        table.openSerialChannel(c.spec, 1);
        host.log.clear();
        table.selectOutputChannel(1);
        EXPECT_EQ(failureOf([&] { table.writeChannelText("A"); }), c.expected) << c.spec;
        EXPECT_EQ(host.log, c.log) << c.spec;
    }
}

TEST(ChannelTable, RefusesNumbersAndPortsAlreadyInUseAndWritesWithoutASelection) {
    FakeSerialHost host;
    ChannelTable table(host);
    // Channel numbers run from 1 to 255; the two calls try the values just outside, and the next
    // open takes the upper bound itself.
    EXPECT_EQ(failureOf([&] { table.openSerialChannel(portSpec, 0); }), error::illegalFunctionCall);
    EXPECT_EQ(failureOf([&] { table.openSerialChannel(portSpec, 256); }),
              error::illegalFunctionCall);
    table.openSerialChannel(portSpec, 255);
    host.log.clear();
    // COM2 is free, so the refusal is for the number 255. The next call has it the other way
    // round: number 3 is free but the port is held by channel 255, which gives a different error.
    EXPECT_EQ(failureOf([&] { table.openSerialChannel("COM2:9600,N,8,1", 255); }),
              error::illegalFunctionCall);
    EXPECT_EQ(failureOf([&] { table.openSerialChannel(portSpec, 3); }), error::deviceUnavailable);
    // Both refusals come from the table's own records, before the host is asked for a claim.
    EXPECT_THAT(host.log, IsEmpty());

    EXPECT_EQ(failureOf([&] { table.writeChannelText("x"); }), error::illegalFunctionCall);
    EXPECT_EQ(failureOf([&] { table.selectOutputChannel(3); }), error::illegalFunctionCall);
    table.selectOutputChannel(255);
    table.endOutput();
    EXPECT_EQ(failureOf([&] { table.writeChannelText("x"); }), error::illegalFunctionCall);
    // Closing the selected channel must also end the selection; otherwise the write after it would
    // go to a port already closed.
    table.selectOutputChannel(255);
    table.closeSerialChannel(255);
    EXPECT_EQ(failureOf([&] { table.writeChannelText("x"); }), error::illegalFunctionCall);
    table.closeSerialChannel(255);  // no longer open: nothing happens
    table.closeSerialChannel(7);
    EXPECT_THAT(host.log, ElementsAre("port1 close"));
}

// The first call stops at the failing port 1 and leaves port 2 open; the second closes port 2.
// Port 1 must be off the table before its close raises: the host would fail it again, and "port1
// close" would appear twice.
TEST(ChannelTable, CloseAllClosesEachChannelOnceEvenWhenACloseRaises) {
    FakeSerialHost host;
    host.closeFailurePort = 1;
    ChannelTable table(host);
    table.openSerialChannel(portSpec, 1);
    table.openSerialChannel("COM2:9600,N,8,1,CD0,CS0,DS0,OP0", 2);
    host.log.clear();
    EXPECT_EQ(failureOf([&] { table.closeAllChannels(); }), error::memoryArenaError);
    // The end sequence that the failure starts closes what is left, and only that.
    table.closeAllChannels();
    table.closeAllChannels();
    EXPECT_THAT(host.log, ElementsAre("port1 close", "port2 close"));
}

// What the user is told about the ports after the end: the cause each port failure carried
// out, the last one kept; a held-up download as such a cause, named by the port's device; and
// the note of a port that works all the same.
TEST(ChannelTable, KeepsTheCauseOfTheLastPortFailureAndTheNotes) {
    // The host gives this value out and the test expects it back unchanged, so all its fields
    // matter only for the comparison.
    const PortProblem linesNote{"port1", PortCause::modemLinesRefused, 0, "", "", 31};
    PortProblem heldUp{"port1", PortCause::downloadHeldUp, 0, "", ""};
    heldUp.heldUpSeconds = 1.5;
    heldUp.lastByteSent = 3;
    struct Case {
        const char* what;
        // Each row sets up its own host and table through this function. Failures are caught
        // inside it, so that the table can still be asked for its causes afterwards.
        std::function<void(FakeSerialHost&, ChannelTable&)> run;
        std::optional<PortProblem> last;
        std::vector<PortProblem> notes;
    } cases[] = {
        {"no failure",
         [](auto&, auto& table) { table.openSerialChannel(portSpec, 1); },
         std::nullopt,
         {}},
        {"a claim refused",
         [](auto& host, auto& table) {
             host.claimFailure = error::deviceUnavailable;
             failureOf([&] { table.openSerialChannel(portSpec, 1); });
         },
         PortProblem{"port1", PortCause::inUse, 0, "", ""},
         {}},
        {"a failure without a cause keeps none",
         [](auto& host, auto& table) {
             // All lines are down, so the wait for DSR runs out. The device only answers false;
             // the failure is the table's own and brings no port cause with it.
             host.linesUp = 0;
             failureOf([&] { table.openSerialChannel("COM1:9600,N,8,1,DS100,OP100", 1); });
         },
         std::nullopt,
         {}},
        {"a held-up download",
         [](auto&, auto& table) {
             table.openSerialChannel(portSpec, 1);
             table.noteDownloadHeldUp(1, 1.5, 3);
             // If this call were recorded it would replace the one above, as the last cause wins,
             // and the comparison with heldUp would fail.
             table.noteDownloadHeldUp(9, 2.0, 4);  // not open: nothing to say
         },
         heldUp,
         {}},
        {"a failed close after the held-up download",
         [](auto& host, auto& table) {
             host.closeFailurePort = 1;
             table.openSerialChannel(portSpec, 1);
             table.noteDownloadHeldUp(1, 1.5, 3);
             // The failed close comes later than the held-up download, so its cause is the one
             // kept.
             failureOf([&] { table.closeAllChannels(); });
         },
         PortProblem{"port1", PortCause::lineStopped, 0, "", ""},
         {}},
        {"a line that stopped taking the bytes written",
         [](auto& host, auto& table) {
             host.sendFailurePort = 1;
             table.openSerialChannel(portSpec, 1);
             EXPECT_EQ(failureOf([&] { table.waitUntilSent(1); }), error::deviceTimeout);
             // Channel 2 is not open. This failure has no port cause and must not wipe out the one
             // that the line before left.
             EXPECT_EQ(failureOf([&] { table.waitUntilSent(2); }), error::illegalFunctionCall);
         },
         PortProblem{"port1", PortCause::lineStopped, 0, "", ""},
         {}},
        {"the lines refused, the port working",
         [&](auto& host, auto& table) {
             // The open succeeds, so the problem belongs among the notes and not in
             // lastPortProblem.
             host.controlLinesNote = linesNote;
             table.openSerialChannel(portSpec, 1);
         },
         std::nullopt,
         {linesNote}},
    };
    for (const Case& c : cases) {
        FakeSerialHost host;
        ChannelTable table(host);
        c.run(host, table);
        EXPECT_EQ(table.lastPortProblem(), c.last) << c.what;
        EXPECT_EQ(table.portNotes(), c.notes) << c.what;
    }
}

}  // namespace
}  // namespace korvalin
