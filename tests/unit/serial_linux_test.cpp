/*
 * Checks how the Linux serial host claims, programs, writes to, waits on and releases a port, with
 * a fake system-call layer in place of the kernel. Tests either go through a ChannelTable over a
 * LinuxSerialHost or call claimPort and use the port directly. Result queues, keyed by name, steer
 * the code under test, while the fake logs its calls and keeps the bytes sent and the state of
 * descriptor, lock and line settings. Time is a counter that sleeping and polling advance, so
 * tests compare exact milliseconds without waiting. Scripts meant for a later phase must be set
 * after the earlier phase has run.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "operation_failure.h"
#include "platform/linux/serial_host.h"
#include "platform/linux/serial_syscalls.h"
#include "runtime/errors.h"
#include "serial/serial_channel.h"

namespace korvalin {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// The zero timeouts keep modem-line waits out of the logs that tests compare. Without DS0 the port
// would wait for DSR, as one test below does on purpose.
constexpr const char* portSpec = "COM1:9600,N,8,1,CD0,CS0,DS0,OP0";
// Shows up in expected logs as "close 7", so those strings depend on this number.
constexpr int fakeFd = 7;
const SerialPaths fakePaths{"/fake/com1", "/fake/com2"};

// A port as a pseudo-terminal shows it by default: a character device with no serial
// details and no modem lines. Results can be scripted per call; every call is logged.
struct FakeSyscalls final : SerialSyscalls {
    // The next scripted result for `call`, or `otherwise` when none is left.
    int next(const std::string& call, int otherwise) {
        // A name nobody scripted gets an empty queue here and so the default. Entries are used up
        // one by one: with {-EIO} the first call fails and later ones get the default again.
        auto& queue = scripted[call];
        if (queue.empty()) {
            return otherwise;
        }
        const int value = queue.front();
        queue.pop_front();
        return value;
    }
    void note(const std::string& what) { log.push_back(what); }

    int open(const std::string& path, int flags) override {
        note("open " + path);
        openFlags = flags;
        const int fd = next("open", fakeFd);
        // A negative result is an error code, so a failed open leaves no descriptor to close.
        descriptorOpen = fd >= 0;
        return fd;
    }
    int close(int fd) override {
        note("close " + std::to_string(fd));
        descriptorOpen = false;  // closed even when close reports an error
        return next("close", 0);
    }
    int fstat(int, struct stat& info) override {
        note("fstat");
        info.st_mode = mode;
        info.st_rdev = device;
        return next("fstat", 0);
    }
    int ioctl(int, unsigned long request, void* argument) override {
        // DTR and RTS have to change together in one call. Another mask is logged as "?" and so
        // fails the tests that compare the log.
        const auto bits = [&](const char* name) {
            const int lines = *static_cast<int*>(argument);
            note(std::string(name) + (lines == (TIOCM_DTR | TIOCM_RTS) ? " DTR|RTS" : " ?"));
            return next(name, 0);
        };
        switch (request) {
            case TIOCGSERIAL:
                note("TIOCGSERIAL");
                static_cast<serial_struct*>(argument)->type = serialType;
                return next("TIOCGSERIAL", -ENOTTY);
            case TIOCEXCL:
                note("TIOCEXCL");
                return next("TIOCEXCL", 0);
            case TIOCNXCL:
                note("TIOCNXCL");
                return next("TIOCNXCL", 0);
            case TIOCMBIS:
                return bits("TIOCMBIS");
            case TIOCMBIC:
                return bits("TIOCMBIC");
            case TIOCMGET:
                note("TIOCMGET");
                *static_cast<int*>(argument) = next("status", 0);
                return modemLinesReported ? 0 : -ENOTTY;
            case TIOCOUTQ:
                // Two queues feed this request: "queued" supplies the byte count and "TIOCOUTQ"
                // the result of the call itself, so a test can vary one without the other.
                note("TIOCOUTQ");
                *static_cast<int*>(argument) = next("queued", 0);
                return next("TIOCOUTQ", 0);
        }
        // A request without a case above fails the test, so a new ioctl in the port needs its case
        // here first.
        ADD_FAILURE() << "unexpected ioctl " << request;
        return -EINVAL;
    }
    int tcgetattr(int, termios& settings) override {
        note("tcgetattr");
        settings = line;
        return next("tcgetattr", 0);
    }
    int tcsetattr(int, int when, const termios& settings) override {
        note(when == TCSANOW ? "tcsetattr now" : "tcsetattr later");
        const int result = next("tcsetattr", 0);
        // Refused settings are not stored, so `line` keeps showing what the port had before.
        if (result == 0) {
            line = settings;
        }
        return result;
    }
    int tcflush(int, int queue) override {
        note(queue == TCIFLUSH ? "tcflush input" : queue == TCIOFLUSH ? "tcflush both" : "?");
        return next("tcflush", 0);
    }
    long write(int, const void* bytes, std::size_t count) override {
        // By default the whole buffer is taken. A scripted 2 for six bytes records the first two
        // and returns 2; a negative result records nothing and is returned unchanged, and a result
        // above count is cut to count.
        const int result = next("write", static_cast<int>(count));
        const auto* data = static_cast<const std::uint8_t*>(bytes);
        for (int i = 0; i < std::min<int>(result, static_cast<int>(count)); ++i) {
            sent.push_back(data[i]);
        }
        note("write " + std::to_string(result));
        return std::min<long>(result, static_cast<long>(count));
    }
    int poll(int, short events, int timeoutMs) override {
        note(events == POLLOUT ? "poll out" : "poll ?");
        // Room comes after pollDelay milliseconds; a shorter timeout sees none.
        const int delay = next("pollDelay", 0);
        // The clock moves by the timeout, not by the delay, and no "poll" entry is used up. With a
        // timeout of 2000, a delay of 1500 takes the path below instead: the clock gains 1500 and
        // the next "poll" result is returned.
        if (delay > timeoutMs) {
            nowMs += timeoutMs;
            return 0;
        }
        nowMs += delay;
        return next("poll", POLLOUT);
    }
    int flock(int, int operation) override {
        note(operation == (LOCK_EX | LOCK_NB) ? "flock exclusive"
             : operation == LOCK_UN           ? "flock unlock"
                                              : "flock ?");
        const int result = next("flock", 0);
        // A failed unlock leaves `locked` set, and close does not clear it. A test that expects it
        // to be false therefore demands an explicit, successful LOCK_UN.
        if (result == 0) {
            locked = operation != LOCK_UN;
        }
        return result;
    }
    std::optional<std::string> readTextFile(const std::string& path) override {
        note("read " + path);
        return consoles;
    }
    long long monotonicMs() override { return nowMs; }
    void sleepMs(int ms) override {
        note("sleep " + std::to_string(ms));
        nowMs += ms;
    }

    // Most keys are call names and hold results, but "status", "queued" and "pollDelay" hold
    // values that a call reports or uses. Assigning a whole map drops whatever was still queued.
    std::map<std::string, std::deque<int>> scripted;
    std::vector<std::string> log;
    std::vector<std::uint8_t> sent;
    int openFlags = 0;
    bool descriptorOpen = false;
    bool locked = false;
    mode_t mode = S_IFCHR | 0660;
    // Differs from the 4:64 listed in `consoles` below, so the default port is not taken for the
    // system console; a refusal case sets 4:64 to get exactly that match.
    dev_t device = makedev(136, 3);
    int serialType = PORT_16550A;
    // Governs TIOCMGET alone: by default raising DTR and RTS succeeds even though the lines cannot
    // be read back.
    bool modemLinesReported = false;
    termios line{};
    std::optional<std::string> consoles = "ttyS0                -W- (EC  p a)    4:64\n";
    long long nowMs = 1000;
};

using korvalin::fakes::failureOf;

// Checks that can reject the device come before the lock, and nothing is changed on the line until
// both flock and TIOCEXCL have succeeded, so a port held by another program keeps its settings.
// DTR and RTS rise last, when the format is set and old input is gone, so the device is not
// invited to talk too early.
TEST(LinuxSerialPort, OpenClaimsThePortThenProgramsItThenRaisesDtrAndRts) {
    FakeSyscalls calls;
    LinuxSerialHost host(calls, fakePaths);
    ChannelTable table(host);
    table.openSerialChannel(portSpec, 1);
    // O_NONBLOCK keeps open from waiting for a carrier and lets a full buffer show as EAGAIN.
    // O_NOCTTY keeps the port from becoming the controlling terminal, and O_CLOEXEC keeps it out
    // of programs started later.
    EXPECT_EQ(calls.openFlags, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_THAT(calls.log,
                ElementsAre("open /fake/com1", "fstat", "read /proc/consoles", "tcgetattr",
                            "TIOCGSERIAL", "flock exclusive", "TIOCEXCL", "tcgetattr",
                            "tcsetattr now", "tcflush input", "TIOCMBIS DTR|RTS"));
    EXPECT_THAT(calls.sent, IsEmpty());

    const termios& t = calls.line;
    EXPECT_EQ(cfgetospeed(&t), speed_t{B9600});
    EXPECT_EQ(cfgetispeed(&t), speed_t{B9600});
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS | CLOCAL | CREAD | HUPCL),
              tcflag_t{CS8 | CLOCAL | CREAD | HUPCL});
    // Input and output must pass unchanged. With ICRNL left on, for instance, a received 0x0D
    // would arrive as 0x0A, and IXON would take 0x11 and 0x13 out of the data.
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
}

TEST(LinuxSerialPort, ProgramsTheFormatTheDeviceStringNames) {
    struct Case {
        const char* spec;
        speed_t speed;
        tcflag_t format;
    };
    // termios has one flag for longer stop bits, so 1.5 and 2 both expect CSTOPB. Mark parity is
    // PARODD with CMSPAR, and space parity is CMSPAR without PARODD.
    const Case cases[] = {
        {"COM2:75,E,7,2,CD0,CS0,DS0,OP0", B75, CS7 | PARENB | CSTOPB},
        {"COM1:19200,O,5,1.5,CD0,CS0,DS0,OP0", B19200, CS5 | PARENB | PARODD | CSTOPB},
        {"COM1:1800,M,6,1,CD0,CS0,DS0,OP0", B1800, CS6 | PARENB | PARODD | CMSPAR},
        {"COM1:110,S,7,1,CD0,CS0,DS0,OP0", B110, CS7 | PARENB | CMSPAR},
    };
    for (const auto& c : cases) {
        FakeSyscalls calls;
        // What an earlier program may have left on the port.
        calls.line.c_cflag = CRTSCTS | PARENB | PARODD | CMSPAR | CSTOPB | CS8;
        calls.line.c_iflag = IXON | IXOFF | ICRNL;
        LinuxSerialHost host(calls, fakePaths);
        ChannelTable table(host);
        table.openSerialChannel(c.spec, 1);
        EXPECT_EQ(cfgetospeed(&calls.line), c.speed) << c.spec;
        // The mask includes flags the case does not want, so leftovers are caught: the last case
        // fails if the earlier PARODD or CSTOPB survives.
        EXPECT_EQ(calls.line.c_cflag & (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS),
                  c.format)
            << c.spec;
        EXPECT_EQ(calls.line.c_iflag & (IXON | IXOFF | ICRNL), 0u) << c.spec;
    }
}

// Each case breaks one step of opening and expects the steps before it to be undone, with the
// errno turned into one of two error numbers: EACCES and EPERM give permissionDenied, the rest
// deviceUnavailable.
TEST(LinuxSerialPort, RefusedClaimsAndProgrammingLeaveNothingWrittenAndThePortClosed) {
    struct Case {
        const char* what;
        std::function<void(FakeSyscalls&)> arrange;
        ErrorNumber expected;
    };
    const auto script = [](const char* call, int result) {
        // One entry fails just the first such call. A silent retry would get the default, succeed,
        // and so miss the expected error.
        return [=](FakeSyscalls& calls) { calls.scripted[call] = {result}; };
    };
    const Case cases[] = {
        {"no such path", script("open", -ENOENT), error::deviceUnavailable},
        {"no such device", script("open", -ENXIO), error::deviceUnavailable},
        {"no device", script("open", -ENODEV), error::deviceUnavailable},
        {"no UART", script("open", -EIO), error::deviceUnavailable},
        {"held exclusively", script("open", -EBUSY), error::deviceUnavailable},
        {"no permission", script("open", -EACCES), error::permissionDenied},
        {"not permitted", script("open", -EPERM), error::permissionDenied},
        {"regular file", [](FakeSyscalls& c) { c.mode = S_IFREG | 0644; },
         error::deviceUnavailable},
        {"system console", [](FakeSyscalls& c) { c.device = makedev(4, 64); },
         error::deviceUnavailable},
        {"/dev/console", [](FakeSyscalls& c) { c.device = makedev(5, 1); },
         error::deviceUnavailable},
        {"not a terminal", script("tcgetattr", -ENOTTY), error::deviceUnavailable},
        {"node without UART", script("tcgetattr", -EIO), error::deviceUnavailable},
        {"UART type unknown",
         [](FakeSyscalls& c) {
             // Both settings are needed: with the default -ENOTTY the port would count as having
             // no serial details and would be accepted.
             c.scripted["TIOCGSERIAL"] = {0};
             c.serialType = PORT_UNKNOWN;
         },
         error::deviceUnavailable},
        {"locked by another", script("flock", -EWOULDBLOCK), error::deviceUnavailable},
        {"exclusive claim refused", script("TIOCEXCL", -EBUSY), error::deviceUnavailable},
        {"line refused", [](FakeSyscalls& c) { c.scripted["tcsetattr"] = {-EIO}; },
         error::deviceUnavailable},
        {"DTR refused", script("TIOCMBIS", -EIO), error::deviceUnavailable},
    };
    for (const auto& c : cases) {
        FakeSyscalls calls;
        c.arrange(calls);
        LinuxSerialHost host(calls, fakePaths);
        ChannelTable table(host);
        EXPECT_EQ(failureOf([&] { table.openSerialChannel(portSpec, 1); }), c.expected) << c.what;
        EXPECT_THAT(calls.sent, IsEmpty()) << c.what;
        EXPECT_EQ(std::count(calls.log.begin(), calls.log.end(), "open /fake/com1"), 1) << c.what;
        EXPECT_FALSE(calls.descriptorOpen) << c.what;
        // Matters for the steps after flock, such as a refused TIOCEXCL or DTR, where the lock is
        // already held and has to be given back.
        EXPECT_FALSE(calls.locked) << c.what;
    }
}

TEST(LinuxSerialPort, PortsWithoutModemLinesOrSerialDetailsAreUsedAsTheyAre) {
    // These two errors from TIOCMBIS mean the device has no such lines and are tolerated, whereas
    // -EIO in the cases above refuses the port.
    for (const int result : {-ENOTTY, -EINVAL}) {
        FakeSyscalls calls;
        calls.scripted["TIOCMBIS"] = {result};
        calls.scripted["TIOCGSERIAL"] = {-ENOTTY};
        LinuxSerialHost host(calls, fakePaths);
        ChannelTable table(host);
        // DSR is awaited here (DS defaults to 1000) but the port cannot report it.
        table.openSerialChannel("COM1:9600,N,8,1", 1);
        table.selectOutputChannel(1);
        table.writeChannelText("Z");
        EXPECT_THAT(calls.sent, ElementsAre('Z'));
    }
}

// Six bytes go out as 2, then 1, then the last 3 through the default result. A resend after an
// interrupt, or a wrong offset after a short write, would show up as a repeated or missing byte in
// `sent`.
TEST(LinuxSerialPort, WritesEveryByteOnceThroughInterruptsFullBuffersAndShortWrites) {
    FakeSyscalls calls;
    // Interrupted, then full (room comes after 30 ms), then taking 2, 0, 1 and the rest.
    calls.scripted["write"] = {-EINTR, -EAGAIN, 2, 0, -EINTR, 1};
    calls.scripted["pollDelay"] = {30, 0};
    calls.scripted["poll"] = {POLLOUT, -EINTR};
    LinuxSerialHost host(calls, fakePaths);
    auto port = host.claimPort(1);
    // The zero byte, line ends, 0x1A and 0xFF show that data is neither cut short nor translated.
    const std::vector<std::uint8_t> bytes = {0x00, 0x09, 0x0A, 0x0D, 0xFF, 0x1A};
    port->write(bytes);
    EXPECT_EQ(calls.sent, bytes);
    // Empty queues prove that the port went through the whole script, including the interrupted
    // poll, which must not end the write.
    EXPECT_THAT(calls.scripted["write"], IsEmpty());
    EXPECT_THAT(calls.scripted["poll"], IsEmpty());
}

TEST(LinuxSerialPort, AWriteThatCannotGoOnFails) {
    struct Case {
        const char* what;
        std::map<std::string, std::deque<int>> scripted;
        ErrorNumber expected;
        long long elapsedMs;
    };
    // An expected 0 means no failure. In the stalled case the fake clock stops at the 2000 ms
    // limit, not at the scripted delay; in the slow case the waits add up to 3000 ms, yet neither
    // stretch reaches 2000 without a byte accepted.
    const Case cases[] = {
        {"port gone", {{"write", {-EIO}}}, error::deviceUnavailable, 0},
        {"hung up", {{"write", {1, -EIO}}}, error::deviceUnavailable, 0},
        {"buffer full for good",
         {{"write", {-EAGAIN, -EAGAIN}}, {"pollDelay", {1'000'000}}},
         error::deviceTimeout,
         2000},
        // Progress restarts the limit: 1500 ms of waiting twice is no stall.
        {"slow but moving",
         {{"write", {-EAGAIN, 1, -EAGAIN}}, {"pollDelay", {1500, 1500}}},
         0,
         3000},
        {"poll fails", {{"write", {-EAGAIN}}, {"poll", {-EBADF}}}, error::deviceUnavailable, 0},
    };
    for (const auto& c : cases) {
        FakeSyscalls calls;
        LinuxSerialHost host(calls, fakePaths);
        auto port = host.claimPort(1);
        // Set after the claim, so the results reach only the write under test.
        calls.scripted = c.scripted;
        const long long start = calls.nowMs;
        const std::vector<std::uint8_t> bytes = {0x41, 0x42};
        EXPECT_EQ(failureOf([&] { port->write(bytes); }), c.expected) << c.what;
        EXPECT_EQ(calls.nowMs - start, c.elapsedMs) << c.what;
    }
}

TEST(LinuxSerialPort, AwaitsModemLinesWhereThePortReportsThem) {
    struct Case {
        const char* what;
        bool reported;
        std::deque<int> status;  // what each read shows
        unsigned lines;
        bool expected;
        long long elapsedMs;
    };
    // Reads come 10 ms apart, so a 50 ms wait makes six, at 0, 10, 20, 30, 40 and 50 ms, which is
    // why the failing cases queue six entries. A line rising on the third read is seen at 20 ms.
    const Case cases[] = {
        {"up at once", true, {TIOCM_DSR | TIOCM_CAR}, modemLine::dsr | modemLine::dcd, true, 0},
        {"one of two down", true, std::deque(6, TIOCM_DSR), modemLine::dsr | modemLine::dcd, false,
         50},
        {"CTS down", true, std::deque(6, TIOCM_DSR | TIOCM_CAR), modemLine::cts, false, 50},
        {"comes up on the third read", true, {0, TIOCM_RNG, TIOCM_CTS}, modemLine::cts, true, 20},
        {"no modem lines", false, {}, modemLine::dsr, true, 0},
    };
    for (const auto& c : cases) {
        FakeSyscalls calls;
        LinuxSerialHost host(calls, fakePaths);
        auto port = host.claimPort(1);
        calls.modemLinesReported = c.reported;
        calls.scripted["status"] = c.status;
        const long long start = calls.nowMs;
        // Every requested line has to be up in the same read, and others such as RNG do not count.
        // A port that cannot report its lines passes at once, or output to it would be held up for
        // nothing.
        EXPECT_EQ(port->awaitLines(c.lines, 50), c.expected) << c.what;
        EXPECT_EQ(calls.nowMs - start, c.elapsedMs) << c.what;
    }
}

// After the writes: the close's calls, the time it took.
struct CloseCase {
    const char* what;
    std::map<std::string, std::deque<int>> scripted;
    std::vector<std::string> log;
    long long elapsedMs;
};

TEST(LinuxSerialPort, CloseDrainsWithinItsBoundThenDropsDtrAndRtsThenReleases) {
    // These steps need the open descriptor, so close comes last. The flush follows the drain and
    // throws away only what could not be sent by then.
    const std::vector<std::string> release = {"TIOCMBIC DTR|RTS", "tcflush both", "TIOCNXCL",
                                              "flock unlock", "close 7"};
    const auto then = [&](std::vector<std::string> first) {
        first.insert(first.end(), release.begin(), release.end());
        return first;
    };
    // The first case takes 5 + 5 + 3 = 13 ms. The final 3 comes from N,8,1 at 9600: ten bits a
    // character, so two characters are 20 / 9600 s, or 2.08 ms, rounded up. A failing step neither
    // stops the later release steps nor makes the close fail.
    const CloseCase cases[] = {
        // Two polls until the queue is empty, then two character times (3 ms at 9600).
        {"drains",
         {{"queued", {6, 1, 0}}},
         then({"TIOCOUTQ", "sleep 5", "TIOCOUTQ", "sleep 5", "TIOCOUTQ", "sleep 3"}),
         13},
        {"queue not reported", {{"TIOCOUTQ", {-ENOTTY}}}, then({"TIOCOUTQ", "sleep 3"}), 3},
        {"release fails throughout",
         {{"TIOCMBIC", {-EIO}}, {"tcflush", {-EIO}}, {"flock", {-EIO}}, {"close", {-EIO}}},
         then({"TIOCOUTQ", "sleep 3"}),
         3},
    };
    for (const auto& c : cases) {
        FakeSyscalls calls;
        LinuxSerialHost host(calls, fakePaths);
        ChannelTable table(host);
        table.openSerialChannel(portSpec, 1);
        table.selectOutputChannel(1);
        table.writeChannelText("\x42");
        // Scripting and clearing the log only now leaves the open and the write undisturbed and
        // out of the comparison.
        calls.scripted = c.scripted;
        calls.log.clear();
        const long long start = calls.nowMs;
        EXPECT_EQ(failureOf([&] { table.closeAllChannels(); }), 0) << c.what;
        EXPECT_EQ(calls.log, c.log) << c.what;
        EXPECT_EQ(calls.nowMs - start, c.elapsedMs) << c.what;
    }
}

TEST(LinuxSerialPort, ABoardThatNeverTakesTheBytesDelaysTheCloseByTwoSecondsAtMost) {
    FakeSyscalls calls;
    LinuxSerialHost host(calls, fakePaths);
    ChannelTable table(host);
    table.openSerialChannel(portSpec, 1);
    // At 5 ms a poll, 1000 entries would last 5000 ms, well past the limit, so the queue cannot
    // appear to drain because the script ran out.
    calls.scripted["queued"] = std::deque<int>(1000, 5);
    calls.log.clear();
    const long long start = calls.nowMs;
    table.closeAllChannels();
    EXPECT_EQ(calls.nowMs - start, 2000);
    // Cut short: no pause for the transmitter, straight to the release.
    const std::vector<std::string> tail(calls.log.end() - 6, calls.log.end());
    EXPECT_THAT(tail, ElementsAre("TIOCOUTQ", "TIOCMBIC DTR|RTS", "tcflush both", "TIOCNXCL",
                                  "flock unlock", "close 7"));
    // The release runs once, even when the drain was given up.
    EXPECT_EQ(std::count(calls.log.begin(), calls.log.end(), "TIOCMBIC DTR|RTS"), 1);
}

// Speed 9601 is refused only after the port has been claimed, so the claim must be undone. With no
// speed set there is no character time to wait for, hence no "sleep 3" as in the close cases
// above.
TEST(LinuxSerialPort, APortGivenBackBeforeItWasProgrammedIsNotPaused) {
    FakeSyscalls calls;
    LinuxSerialHost host(calls, fakePaths);
    ChannelTable table(host);
    calls.scripted["TIOCOUTQ"] = {-ENOTTY};
    EXPECT_EQ(failureOf([&] { table.openSerialChannel("COM1:9601,N,8,1", 1); }),
              error::badFileName);
    // Skips the seven calls of a successful claim, "open" to "TIOCEXCL". The next entry already
    // belongs to the release, which shows that the line settings were never touched.
    EXPECT_THAT(std::vector(calls.log.begin() + 7, calls.log.end()),
                ElementsAre("TIOCOUTQ", "TIOCMBIC DTR|RTS", "tcflush both", "TIOCNXCL",
                            "flock unlock", "close 7"));
}

TEST(SerialPaths, ComeFromTheEnvironmentWithTheStandardPortsOtherwise) {
    struct Case {
        std::map<std::string, std::string> environment;
        std::string com1;
        std::string com2;
    };
    const std::string com1 = standardSerialPaths.com1;
    const std::string com2 = standardSerialPaths.com2;
    const Case cases[] = {
        {{}, com1, com2},
        {{{"KORVALIN_COM1", ""}, {"KORVALIN_COM2", ""}}, com1, com2},
        {{{"KORVALIN_COM1", "/dev/pts/9"}}, "/dev/pts/9", com2},
        {{{"KORVALIN_COM2", "/dev/ttyUSB0"}}, com1, "/dev/ttyUSB0"},
    };
    for (const auto& c : cases) {
        // The lookup is passed in, so the test leaves the real environment alone. A missing
        // variable gives null, as getenv does, and the returned pointers stay valid because they
        // point into the case's own map.
        const SerialPaths paths = serialPathsFrom([&](const char* name) -> const char* {
            const auto found = c.environment.find(name);
            return found == c.environment.end() ? nullptr : found->second.c_str();
        });
        EXPECT_EQ(paths.com1, c.com1);
        EXPECT_EQ(paths.com2, c.com2);
    }
}

}  // namespace
}  // namespace korvalin
