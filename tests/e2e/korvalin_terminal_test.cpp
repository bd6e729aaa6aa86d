// korvalin at the edges of its terminal and its standard handles: closed descriptors, no
// controlling terminal, terminals of every kind, signals that stop and continue it, a reader
// that stops reading, and crashes.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "korvalin_runs.h"

namespace korvalin::e2e {
namespace {

// korvalin started by bash running `script`, in which "$0" is korvalin.
SessionOptions korvalinThroughShell(const std::string& port, const std::string& script) {
    SessionOptions options = korvalinOn(port);
    options.argv = {"bash", "-c", script, korvalinPath()};
    return options;
}

// A closed standard handle is taken by /dev/null before anything else is opened, so neither
// the port nor any other descriptor of the program lands on it.
TEST(KorvalinHandles, AClosedStandardHandleReadsAndWritesNothing) {
    KORVALIN_E2E_REQUIRE_PROGRAMS();
    struct Case {
        const char* name;
        std::string script;
        bool takesKeys;  // the space bar reaches it, so it downloads
        int status;
    };
    const Case cases[] = {
        {"input closed", "exec \"$0\" <&-", false, 3},
        {"output closed", "exec \"$0\" >&-", true, 0},
        {"error output closed", "exec \"$0\" 2>&-", true, 0},
        {"input and output closed, no controlling terminal", "exec setsid -w \"$0\" <&- >&-", false,
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldPort port;
        TerminalSession session(korvalinThroughShell(port.devicePath(), c.script));
        if (c.takesKeys) {
            ASSERT_TRUE(
                session.waitForRowContaining(6, kPrompt, kStartDeadline) ||
                session.waitFor([&] { return session.bytesReceived() > 0; }, kStartDeadline))
                << session.dump();
            EXPECT_EQ(answerPrompt(session, " "), c.status) << session.dump();
        } else {
            EXPECT_EQ(session.waitForExit(kStartDeadline), c.status) << session.dump();
        }
        // The six clock bytes and nothing else: no screen text went down the line.
        EXPECT_EQ(port.received().size(), c.takesKeys ? 6u : 0u) << port.received();
        EXPECT_TRUE(portFree(port.devicePath()));
        expectModesRestored(session);
    }
}

}  // namespace
}  // namespace korvalin::e2e
