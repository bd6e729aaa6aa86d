// Choosing the port and the ports korvalin refuses: --port over KORVALIN_COM1, the port list,
// the terminal korvalin runs in, and a port that a UUCP lock file of a live process holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "korvalin_runs.h"

namespace korvalin::e2e {
namespace {

const std::string kDownload("\x07\x05\x14\x09\x03\x24", 6);
const std::string kOwnTerminal = ": this is the terminal korvalin runs in";

// Where the older programs lock a port: LCK.. and the device's name, in /run/lock, which is
// `folder` for the program.
std::string lockFileOf(const std::string& folder, const std::string& device) {
    char resolved[PATH_MAX];
    const std::string path = ::realpath(device.c_str(), resolved) ? resolved : device;
    return folder + "/LCK.." + path.substr(path.rfind('/') + 1);
}

// A lock file naming `pid`, as an older program leaves it.
void writeUucpLock(const std::string& path, int pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", pid);
    writeFile(path, text);
}

// The number of a process that has ended.
int endedProcess() {
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    return child;
}

// The whole run of a download on `session`: the space bar, then the normal end.
void downloadOn(TerminalSession& session) {
    ASSERT_TRUE(waitForFirstFrame(session)) << session.dump();
    session.sendKeys(" ");
    EXPECT_EQ(session.waitForExit(kDownloadDeadline), 0) << session.dump();
    EXPECT_EQ(session.rowText(15), "  " + kCompletion) << session.dump();
}

TEST(KorvalinPort, ThePortOptionNamesTheBoardsPortOverTheEnvironment) {
    KORVALIN_E2E_REQUIRE_PROGRAMS();
    for (const std::string option : {"--port", "-p"}) {
        SCOPED_TRACE(option);
        BoardSimulator board;
        HeldPort elsewhere;
        TemporaryDirectory runLock;
        SessionOptions options = korvalinOn(elsewhere.devicePath());
        options.argv = {korvalinPath(), "--settle", "0", option, board.devicePath()};
        options.runLock = runLock.path();
        TerminalSession session(options);
        downloadOn(session);
        ASSERT_EQ(board.stop(), 0) << board.dump();
        EXPECT_EQ(board.bytes(), std::vector<std::uint8_t>(kDownload.begin(), kDownload.end()))
            << board.dump();
        EXPECT_EQ(board.lineSettings(), "9600 8N1 raw") << board.dump();
        EXPECT_TRUE(elsewhere.received().empty());
        // No lock file is made.
        EXPECT_TRUE(std::filesystem::is_empty(runLock.path()));
    }
}

// The port list from the run's own /sys/class/tty: an adapter with two ports, as sysfs
// describes it, one of them with a number too large to count, and a product name that would
// clear the screen.
TEST(KorvalinPort, ListsThePortsSysfsDescribes) {
    KORVALIN_E2E_REQUIRE_PROGRAMS();
    if (!builtForLinux()) {
        GTEST_SKIP() << "the generic POSIX host lists ports by name, not from sysfs";
    }
    namespace fs = std::filesystem;
    TemporaryDirectory sysfs;
    const fs::path adapter = sysfs.file("devices/usb1/1-2");
    for (const auto& [attribute, value] :
         std::map<std::string, std::string>{{"idVendor", "0403"},
                                            {"manufacturer", "FTDI"},
                                            {"product", "FT2232H\x1b[2J"},
                                            {"serial", "FT5X0B1"}}) {
        fs::create_directories(adapter);
        writeFile(adapter / attribute, value + "\n");
    }
    const fs::path driver = sysfs.file("bus/usb-serial/drivers/ftdi_sio");
    fs::create_directories(driver);
    const std::string huge = "ttyUSB99999999999999999999";
    for (const auto& [interface, name] :
         std::map<std::string, std::string>{{"1-2:1.0", huge}, {"1-2:1.1", "ttyUSB0"}}) {
        const fs::path device = adapter / interface / name;
        fs::create_directories(device);
        fs::create_symlink(driver, device / "driver");
        fs::create_directories(sysfs.file("class/" + name));
        fs::create_symlink(device, sysfs.file("class/" + name + "/device"));
    }

    SessionOptions options{.argv = {korvalinPath(), "--list"}};
    options.environment["KORVALIN_COM1"] = kMissingPort;
    options.ttyClass = sysfs.file("class");
    options.standardOutput = Redirect::pipe();
    TerminalSession session(options);
    EXPECT_EQ(session.waitForExit(kStartDeadline), 0) << session.dump();
    const std::string details = ": FTDI FT2232H\\033[2J, serial FT5X0B1, driver ftdi_sio\n";
    EXPECT_EQ(session.standardOutputText(), "/dev/ttyUSB0" + details + "/dev/" + huge + details);
}

// Bytes sent to the terminal korvalin runs in would land on the user's own screen.
TEST(KorvalinPort, RefusesTheTerminalItRunsIn) {
    KORVALIN_E2E_REQUIRE_PROGRAMS();
    struct Case {
        const char* name;
        std::string script;
        std::string devicePrefix;
    };
    const Case cases[] = {
        {"/dev/tty", "exec \"$0\" --port /dev/tty", "/dev/tty"},
        {"its own device", "exec \"$0\" --port \"$(tty)\"", "/dev/pts/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalSession session(SessionOptions{.argv = {"sh", "-c", c.script, korvalinPath()}});
        ASSERT_TRUE(session.waitForRowContaining(4, kHitAnyKey, kStartDeadline)) << session.dump();
        EXPECT_EQ(session.rowText(2), kNoPort) << session.dump();
        EXPECT_EQ(answerPrompt(session, "\r"), 1) << session.dump();
        const std::string diagnosis = session.rowText(5);
        EXPECT_TRUE(diagnosis.starts_with("korvalin: " + c.devicePrefix)) << session.dump();
        EXPECT_TRUE(diagnosis.ends_with(kOwnTerminal)) << session.dump();
        EXPECT_EQ(session.cursor(), (CursorPosition{6, 1})) << session.dump();
        expectModesRestored(session);
    }
}

// With standard input and output elsewhere, the terminal is still korvalin's controlling
// terminal; the report goes to standard output, the line that says why to the terminal.
TEST(KorvalinPort, RefusesItsControllingTerminalWithTheStandardHandlesElsewhere) {
    KORVALIN_E2E_REQUIRE_PROGRAMS();
    TemporaryDirectory directory;
    const std::string output = directory.file("output");
    TerminalSession session(
        SessionOptions{.argv = {"sh", "-c", "exec \"$0\" --port \"$(tty)\" </dev/null >\"$1\"",
                                korvalinPath(), output}});
    EXPECT_EQ(session.waitForExit(kStartDeadline), 1) << session.dump();
    EXPECT_EQ(readFile(output), "\r\n" + kNoPort + "\r\n");
    bool found = false;
    for (int row = 1; row <= session.rows(); ++row) {
        const std::string text = session.rowText(row);
        found = found || (text.starts_with("korvalin: /dev/pts/") && text.ends_with(kOwnTerminal));
    }
    EXPECT_TRUE(found) << session.dump();
}

// The run's /run/lock is a folder of the test's own.
TEST(KorvalinPort, AUucpLockOfALiveProcessHoldsThePortAndAnyOtherLockFileIsReplaced) {
    KORVALIN_E2E_REQUIRE_PROGRAMS();
    if (!builtForLinux()) {
        GTEST_SKIP() << "the generic POSIX host reads no UUCP lock files";
    }
    {
        SCOPED_TRACE("live");
        TemporaryDirectory runLock;
        HeldPort port;
        const std::string lock = lockFileOf(runLock.path(), port.devicePath());
        writeUucpLock(lock, ::getpid());
        const std::string written = readFile(lock);
        std::string program = readFile("/proc/self/comm");
        program.pop_back();
        SessionOptions options = korvalinOn(port.devicePath());
        options.runLock = runLock.path();
        TerminalSession session(options);
        ASSERT_TRUE(session.waitForRowContaining(4, kHitAnyKey, kStartDeadline)) << session.dump();
        EXPECT_EQ(session.rowText(2), kNoPort) << session.dump();
        EXPECT_EQ(answerPrompt(session, "\r"), 1) << session.dump();
        EXPECT_EQ(session.rowText(5), "korvalin: " + port.devicePath() +
                                          ": in use by another program (PID " +
                                          std::to_string(::getpid()) + ", " + program + ")")
            << session.dump();
        EXPECT_TRUE(port.received().empty());
        EXPECT_EQ(readFile(lock), written);
    }
    // Anyone may make files in /run/lock: what names no live process holds nothing, neither
    // stops korvalin nor holds it up, and gives way to korvalin's own lock, which goes with it.
    struct Case {
        const char* name;
        std::function<void(const std::string& lock)> make;
    };
    const Case cases[] = {
        {"a process that has ended",
         [](const std::string& lock) { writeUucpLock(lock, endedProcess()); }},
        {"a FIFO", [](const std::string& lock) { ASSERT_EQ(::mkfifo(lock.c_str(), 0644), 0); }},
        {"a link to /dev/zero",
         [](const std::string& lock) { std::filesystem::create_symlink("/dev/zero", lock); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory runLock;
        HeldPort port;
        const std::string lock = lockFileOf(runLock.path(), port.devicePath());
        c.make(lock);
        SessionOptions options = korvalinOn(port.devicePath());
        options.runLock = runLock.path();
        TerminalSession session(options);
        downloadOn(session);
        EXPECT_EQ(port.received(), kDownload);
        EXPECT_TRUE(std::filesystem::is_empty(runLock.path()));
    }
}

// While korvalin holds the port, its lock names it for the older programs; it goes at the
// end, by the space bar's download or by a signal.
TEST(KorvalinPort, HoldsThePortByAUucpLockUntilItEnds) {
    KORVALIN_E2E_REQUIRE_PROGRAMS();
    if (!builtForLinux()) {
        GTEST_SKIP() << "the generic POSIX host makes no UUCP lock files";
    }
    for (const bool signalled : {false, true}) {
        SCOPED_TRACE(signalled ? "signal" : "download");
        TemporaryDirectory runLock;
        HeldPort port;
        const std::string lock = lockFileOf(runLock.path(), port.devicePath());
        SessionOptions options = korvalinOn(port.devicePath());
        options.runLock = runLock.path();
        TerminalSession session(options);
        ASSERT_TRUE(waitForFirstFrame(session)) << session.dump();
        char expected[16];
        std::snprintf(expected, sizeof expected, "%10d\n", static_cast<int>(session.pid()));
        EXPECT_EQ(readFile(lock), expected);
        EXPECT_EQ(std::filesystem::status(lock).permissions(), std::filesystem::perms(0644));
        if (signalled) {
            session.signal(SIGTERM);
            EXPECT_EQ(session.waitForExit(kStartDeadline), 143) << session.dump();
        } else {
            session.sendKeys(" ");
            EXPECT_EQ(session.waitForExit(kDownloadDeadline), 0) << session.dump();
        }
        EXPECT_TRUE(std::filesystem::is_empty(runLock.path()));
    }
}

// A program that has the port open without any lock (ModemManager probing it, a minicom built
// without locks) would mix its bytes with the download: its port is refused, and it is named.
TEST(KorvalinPort, AProgramThatHasThePortOpenHoldsIt) {
    KORVALIN_E2E_REQUIRE_PROGRAMS();
    if (!builtForLinux()) {
        GTEST_SKIP() << "the generic POSIX host cannot see who has a port open";
    }
    HeldPort port;
    const pid_t holder = ::fork();
    if (holder == 0) {
        const int fd = ::open(port.devicePath().c_str(), O_RDWR | O_NOCTTY);
        if (fd < 0 || ::dup2(fd, 0) < 0) {
            ::_exit(127);
        }
        ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(holder, 0);
    const KilledAtTheEnd holding(holder);
    // Until the program runs sleep with the port as its standard input.
    const std::string program = "/proc/" + std::to_string(holder) + "/comm";
    for (int tries = 0; tries < 1000 && readFile(program) != "sleep\n"; ++tries) {
        ::usleep(10'000);
    }
    ASSERT_EQ(readFile(program), "sleep\n") << "the holder did not start";
    TerminalSession session(korvalinOn(port.devicePath()));
    ASSERT_TRUE(session.waitForRowContaining(4, kHitAnyKey, kStartDeadline)) << session.dump();
    EXPECT_EQ(answerPrompt(session, "\r"), 1) << session.dump();
    EXPECT_EQ(session.rowText(5), "korvalin: " + port.devicePath() +
                                      ": in use by another program (PID " + std::to_string(holder) +
                                      ", sleep)")
        << session.dump();
    EXPECT_TRUE(port.received().empty());
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
}

}  // namespace
}  // namespace korvalin::e2e
