#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "operation_failure.h"
#include "platform/linux/tty_rules.h"
#include "platform/posix/port_wait.h"
#include "platform/posix/serial_host.h"
#include "platform/posix/serial_syscalls.h"
#include "platform/serial_timing.h"
#include "serial/serial_channel.h"

namespace korvalin {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

constexpr const char* portSpec = "COM1:9600,N,8,1,CD0,CS0,DS0,OP0";
// Where a device node is: the device's number, the filesystem the node is on, its inode.
struct TerminalNode {
    dev_t device;
    dev_t filesystem;
    ino_t inode;
};
const dev_t devpts = makedev(0, 24);
const dev_t devtmpfs = makedev(0, 5);
constexpr int fakeFd = 7;
constexpr int lockFd = 9;
const SerialPortNames fakePaths{"/fake/com1", "/fake/com2"};

// A port as a pseudo-terminal shows it by default: a character device with no serial
// details and no modem lines, opened from a program whose standard handles are pipes and
// that has no controlling terminal. Results can be scripted per call (`scripted`, one by
// one) or fixed for every call (`always`); every call is logged. Its waits are the program's
// one wait, on a clock that moves only when they wait.
struct FakeSyscalls final : SerialSyscalls, PortWait {
    // The next scripted result for `call`, else its fixed one, else `otherwise`.
    int next(const std::string& call, int otherwise) {
        // Indexing creates an empty queue for a call nobody scripted, which then falls through to
        // the fixed result or the default. The same fallback applies once a queue has run out:
        // with {1, 1, -EIO} the fourth call gets the fixed or default answer, not -EIO again.
        auto& queue = scripted[call];
        if (queue.empty()) {
            const auto fixed = always.find(call);
            return fixed == always.end() ? otherwise : fixed->second;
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
        descriptorOpen = fd >= 0;
        return fd;
    }
    int close(int fd) override {
        note("close " + std::to_string(fd));
        if (fd == lockFd) {
            return next("lock close", 0);
        }
        descriptorOpen = false;  // closed even when close reports an error
        return next("close", 0);
    }
    int fstat(int fd, struct stat& info) override {
        note("fstat " + std::to_string(fd));
        if (fd != fakeFd) {
            info.st_mode = S_IFIFO | 0600;
            info.st_rdev = 0;
            if (const auto standard = standardTerminals.find(fd);
                standard != standardTerminals.end()) {
                info.st_mode = S_IFCHR | 0620;
                info.st_rdev = standard->second.device;
                info.st_dev = standard->second.filesystem;
                info.st_ino = standard->second.inode;
            }
            return 0;
        }
        info.st_mode = mode;
        info.st_rdev = node.device;
        info.st_dev = node.filesystem;
        info.st_ino = node.inode;
        return next("fstat", 0);
    }
    int stat(const std::string& path, struct stat& info) override {
        if (const auto open = openFiles.find(path); open != openFiles.end()) {
            info.st_mode = S_IFCHR | 0620;
            info.st_rdev = open->second.device;
            info.st_dev = open->second.filesystem;
            info.st_ino = open->second.inode;
            return 0;
        }
        note("stat " + path);
        info.st_gid = deviceGroup;
        return next("stat", 0);
    }
    std::optional<std::vector<std::string>> folderEntries(const std::string& path) override {
        const auto folder = folders.find(path);
        return folder == folders.end() ? std::nullopt : std::optional(folder->second);
    }
    int processId() override { return ownPid; }
    // The lock folder: files made in it land in `files`.
    int create(const std::string& path, int, mode_t mode) override {
        note("create " + path);
        if (beforeCreate) {
            std::exchange(beforeCreate, nullptr)();
        }
        const int result =
            next("create", lockFolder ? (files.contains(path) ? -EEXIST : lockFd) : -ENOENT);
        if (result >= 0) {
            files[path] = "";
            creating = path;
            createdMode = mode;
        }
        return result;
    }
    int fchmod(int, mode_t mode) override {
        createdMode = mode;
        return 0;
    }
    int unlink(const std::string& path) override {
        note("unlink " + path);
        const int result = next("unlink", files.contains(path) ? 0 : -ENOENT);
        if (result == 0) {
            files.erase(path);
        }
        return result;
    }
    std::optional<std::string> resolvedPath(const std::string& path) override {
        const auto link = links.find(path);
        return link == links.end() ? path : link->second;
    }
    int ioctl(int, unsigned long request, void* argument) override {
        const auto bits = [&](const char* name) {
            const int lines = *static_cast<int*>(argument);
            note(std::string(name) + (lines == (TIOCM_DTR | TIOCM_RTS) ? " DTR|RTS" : " ?"));
            return next(name, next("modem", 0));
        };
        switch (request) {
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
                return modemLinesReported ? 0 : next("modem", -ENOTTY);
            // The driver's output queue holds the bytes until the line has taken them.
            case TIOCOUTQ:
                *static_cast<int*>(argument) = nowMs < lineTakesAllAtMs ? 1 : 0;
                return next("TIOCOUTQ", 0);
            // Only a driver that sees its transmitter tells whether it is empty.
            case TIOCSERGETLSR:
                *static_cast<unsigned*>(argument) = nowMs < transmitterEmptyAtMs ? 0 : TIOCSER_TEMT;
                return next("TIOCSERGETLSR", -ENOTTY);
        }
        ADD_FAILURE() << "unexpected ioctl " << request;
        return -EINVAL;
    }
    pid_t tcgetsid(int) override {
        // A terminal gives its session only to the processes it is the controlling terminal
        // of; /dev/tty stands for that terminal.
        note("tcgetsid");
        const bool controlling =
            controllingTerminal &&
            (node.device == makedev(5, 0) || (node.filesystem == controllingTerminal->filesystem &&
                                              node.inode == controllingTerminal->inode));
        return controlling ? 4321 : -ENOTTY;
    }
    int tcgetattr(int, termios& settings) override {
        note("tcgetattr");
        settings = line;
        return next("tcgetattr", 0);
    }
    int tcsetattr(int, int when, const termios& settings) override {
        note(when == TCSANOW ? "tcsetattr now" : "tcsetattr later");
        const int result = next("tcsetattr", 0);
        if (result == 0) {
            line = settings;
        }
        return result;
    }
    int tcflush(int, int queue) override {
        if (queue != TCIFLUSH) {
            lineTakesAllAtMs = std::min(lineTakesAllAtMs, nowMs);
        }
        note(queue == TCIFLUSH    ? "tcflush input"
             : queue == TCOFLUSH  ? "tcflush output"
             : queue == TCIOFLUSH ? "tcflush both"
                                  : "?");
        return next("tcflush", 0);
    }
    long write(int fd, const void* bytes, std::size_t count) override {
        if (fd == lockFd) {
            files[creating].append(static_cast<const char*>(bytes), count);
            return next("lock write", static_cast<int>(count));
        }
        const int result = next("write", static_cast<int>(count));
        const auto* data = static_cast<const std::uint8_t*>(bytes);
        for (int i = 0; i < std::min<int>(result, static_cast<int>(count)); ++i) {
            sent.push_back(data[i]);
        }
        note("write " + std::to_string(result));
        return std::min<long>(result, static_cast<long>(count));
    }
    int flock(int, int operation) override {
        note(operation == (LOCK_EX | LOCK_NB) ? "flock exclusive"
             : operation == LOCK_UN           ? "flock unlock"
                                              : "flock ?");
        const int result = next("flock", 0);
        if (result == 0) {
            locked = operation != LOCK_UN;
        }
        return result;
    }
    std::optional<std::string> readDataFile(const std::string& path, std::size_t limit) override {
        note("read " + path);
        if (path == "/proc/self/stat" && controllingTerminal) {
            // The controlling terminal by its number alone, as the kernel encodes it.
            const dev_t number = controllingTerminal->device;
            const unsigned encoded =
                (minor(number) & 0xFF) | (major(number) << 8) | ((minor(number) & ~0xFFu) << 12);
            return "4321 (korvalin) S 4000 4321 4000 " + std::to_string(encoded) + " 4321 0\n";
        }
        const auto file = files.find(path);
        return file == files.end() ? std::nullopt : std::optional(file->second.substr(0, limit));
    }
    bool processExists(int pid) override { return livePids.contains(pid); }
    std::optional<std::string> groupName(gid_t group) override {
        return group == 20 ? std::optional<std::string>("dialout") : std::nullopt;
    }
    // The wait for the line to take a byte, or for time alone: room comes after pollDelay
    // milliseconds, and a shorter timeout sees none; the program is asked to end at endingAtMs.
    Outcome awaitPort(int fd, short events, int timeoutMs) override {
        EXPECT_GE(timeoutMs, 0);
        int delay = timeoutMs;
        if (fd >= 0) {
            EXPECT_EQ(fd, fakeFd);
            note(events == POLLOUT ? "wait for room" : "wait ?");
            delay = next("pollDelay", 0);
        } else {
            note("wait " + std::to_string(timeoutMs));
        }
        const long long wakes = nowMs + std::min(delay, timeoutMs);
        if (endingAtMs && *endingAtMs <= wakes) {
            nowMs = std::max(nowMs, *endingAtMs);
            return Outcome::ending;
        }
        nowMs = wakes;
        return delay > timeoutMs || fd < 0 ? Outcome::timeout : Outcome::ready;
    }
    long long monotonicMs() override { return nowMs; }
    TerminationReason endingReason() const override { return TerminationReason::terminated; }

    std::map<std::string, std::deque<int>> scripted;
    std::map<std::string, int> always;
    std::vector<std::string> log;
    std::vector<std::uint8_t> sent;
    int openFlags = 0;
    bool descriptorOpen = false;
    bool locked = false;
    mode_t mode = S_IFCHR | 0660;
    TerminalNode node{makedev(136, 3), devpts, 8};  // /dev/pts/3
    gid_t deviceGroup = 20;
    std::map<int, TerminalNode> standardTerminals;  // standard handles that are terminals
    std::optional<TerminalNode> controllingTerminal;
    std::map<std::string, std::string> links;
    std::map<std::string, std::vector<std::string>> folders;  // /proc's listings
    std::map<std::string, TerminalNode> openFiles;            // /proc/PID/fd/N: what is open there
    int ownPid = 4321;
    bool lockFolder = false;  // whether /run/lock is there
    std::string creating;
    mode_t createdMode = 0;
    std::function<void()> beforeCreate;  // another program's doing, just before the lock is made
    std::set<int> livePids;
    bool modemLinesReported = false;
    termios line{};
    // The serial console on ttyS0.
    std::map<std::string, std::string> files = {
        {"/proc/consoles", "ttyS0                -W- (EC  p a)    4:64\n"},
    };
    long long nowMs = 1000;
    long long lineTakesAllAtMs = 0;       // the output queue is empty from then on
    long long transmitterEmptyAtMs = 0;   // and the transmitter too
    std::optional<long long> endingAtMs;  // a signal asks the program to end then
};

using korvalin::fakes::failureOf;
using korvalin::fakes::failureRaisedBy;

const std::vector<std::string> claimCalls = {
    "open /fake/com1",
    "fstat 7",
    "read /proc/consoles",
    "tcgetsid",
    "fstat 0",
    "fstat 1",
    "tcgetattr",
    "read /run/lock/LCK..com1",
    "flock exclusive",
    "TIOCEXCL",
    "create /run/lock/LCK..com1",
};

TEST(LinuxSerialPort, OpenClaimsThePortThenProgramsItThenRaisesDtrAndRts) {
    FakeSyscalls calls;
    PosixSerialHost host(calls, calls, linuxTtyRules(), fakePaths);
    ChannelTable table(host);
    table.openSerialChannel(portSpec, 1);
    // O_NOCTTY keeps the port from becoming the controlling terminal, O_NONBLOCK keeps the open
    // from waiting for carrier and makes a full buffer answer -EAGAIN, and O_CLOEXEC keeps the
    // descriptor out of programs started later.
    EXPECT_EQ(calls.openFlags, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    std::vector<std::string> expected = claimCalls;
    // The second tcgetattr belongs to the programming, not to the check made during the claim.
    // Input is flushed once the new settings are in force, and DTR and RTS rise last, so the lines
    // come up on a port that already has its speed and format.
    expected.insert(expected.end(),
                    {"tcgetattr", "tcsetattr now", "tcflush input", "TIOCMBIS DTR|RTS"});
    EXPECT_EQ(calls.log, expected);
    EXPECT_THAT(calls.sent, IsEmpty());
    EXPECT_FALSE(table.lastPortProblem().has_value());

    const termios& t = calls.line;
    EXPECT_EQ(cfgetospeed(&t), speed_t{B9600});
    EXPECT_EQ(cfgetispeed(&t), speed_t{B9600});
    // The mask names flags that must be clear as well as those that must be set: no parity, one
    // stop bit and no RTS/CTS flow control. CLOCAL ignores the carrier, and HUPCL drops the modem
    // lines at the last close.
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS | CLOCAL | CREAD | HUPCL),
              tcflag_t{CS8 | CLOCAL | CREAD | HUPCL});
    // With software flow control left on, a received stop character could halt output. With OPOST
    // left on, the driver could rewrite bytes on their way out, such as a line feed.
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
}

// How each kind of device answers, as measured on real drivers, and what a whole run on it
// comes to: the claim, six bytes, the wait until they have left (how long it took), the close.
struct DeviceKind {
    const char* name;
    TerminalNode node;
    std::map<std::string, std::deque<int>> scripted;
    std::map<std::string, int> always;
    ErrorNumber openFailure;
    ErrorNumber writeFailure;
    std::size_t bytesSent;
    std::optional<PortCause> cause;
    long long sentAfterMs = 0;
    bool transmitterNeverEmpty = false;
};

TEST(LinuxSerialPort, EachKindOfDeviceIsFoundPresentOrAbsentByHowItAnswers) {
    const TerminalNode ttyS1{makedev(4, 65), devtmpfs, 90};
    const TerminalNode ttyUSB0{makedev(188, 0), devtmpfs, 91};
    const TerminalNode ttyACM0{makedev(166, 0), devtmpfs, 92};
    const TerminalNode pts3{makedev(136, 3), devpts, 6};
    // Six bytes at 9600 take 8 ms at most, and an adapter adds 16 ms to what it took last.
    constexpr long long adapterHolds = 24;
    const DeviceKind kinds[] = {
        {"8250 with a 16550A", ttyS1, {}, {{"TIOCSERGETLSR", 0}}, 0, 0, 6, std::nullopt},
        {"8250 with no UART behind it",
         ttyS1,
         {},
         {{"tcgetattr", -EIO}, {"tcsetattr", -EIO}, {"modem", -EIO}, {"write", -EIO}},
         error::deviceUnavailable,
         0,
         0,
         PortCause::noUart},
        // ftdi_sio tells whether its transmitter is empty from the status the adapter sends;
        // some adapters never say it is. The other USB drivers leave TIOCSERGETLSR to the
        // line discipline, which answers ENOTTY.
        {"FTDI adapter (ftdi_sio)", ttyUSB0, {}, {{"TIOCSERGETLSR", 0}}, 0, 0, 6, std::nullopt},
        {"FTDI adapter whose status never says empty",
         ttyUSB0,
         {},
         {{"TIOCSERGETLSR", 0}},
         0,
         0,
         6,
         std::nullopt,
         adapterHolds,
         true},
        {"CH340 adapter (ch341)",
         ttyUSB0,
         {},
         {{"TIOCSERGETLSR", -ENOTTY}},
         0,
         0,
         6,
         std::nullopt,
         adapterHolds},
        {"CP2102 adapter (cp210x)",
         ttyUSB0,
         {},
         {{"TIOCSERGETLSR", -ENOTTY}},
         0,
         0,
         6,
         std::nullopt,
         adapterHolds},
        {"PL2303 adapter (pl2303)",
         ttyUSB0,
         {},
         {{"TIOCSERGETLSR", -ENOTTY}},
         0,
         0,
         6,
         std::nullopt,
         adapterHolds},
        {"board with its own USB chip (cdc_acm)",
         ttyACM0,
         {},
         {{"TIOCSERGETLSR", -ENOTTY}},
         0,
         0,
         6,
         std::nullopt,
         adapterHolds},
        {"pseudo-terminal, ENOTTY",
         pts3,
         {},
         {{"modem", -ENOTTY}},
         0,
         0,
         6,
         std::nullopt,
         adapterHolds},
        {"pseudo-terminal, EINVAL",
         pts3,
         {},
         {{"modem", -EINVAL}},
         0,
         0,
         6,
         std::nullopt,
         adapterHolds},
        {"adapter unplugged after the open, EIO",
         ttyUSB0,
         {{"write", {1, 1, -EIO}}},
         {},
         0,
         error::deviceUnavailable,
         2,
         PortCause::adapterGone},
        {"adapter unplugged after the open, ENODEV",
         ttyUSB0,
         {{"write", {1, 1, 1, 1, -ENODEV}}, {"TIOCOUTQ", {-EIO}}},
         {},
         0,
         error::deviceUnavailable,
         4,
         PortCause::adapterGone},
    };
    for (const DeviceKind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        FakeSyscalls calls;
        calls.node = kind.node;
        calls.scripted = kind.scripted;
        calls.always = kind.always;
        if (kind.transmitterNeverEmpty) {
            calls.transmitterEmptyAtMs = std::numeric_limits<long long>::max();
        }
        PosixSerialHost host(calls, calls, linuxTtyRules(), fakePaths);
        ChannelTable table(host);
        EXPECT_EQ(failureOf([&] { table.openSerialChannel(portSpec, 1); }), kind.openFailure);
        if (kind.openFailure == 0) {
            ErrorNumber writeFailure = 0;
            for (const char byte : std::string("\x07\x05\x14\x09\x03\x24")) {
                table.selectOutputChannel(1);
                writeFailure = failureOf([&] { table.writeChannelText(std::string(1, byte)); });
                if (writeFailure != 0) {
                    break;
                }
            }
            EXPECT_EQ(writeFailure, kind.writeFailure);
            if (writeFailure == 0) {
                const long long start = calls.nowMs;
                EXPECT_EQ(failureOf([&] { table.waitUntilSent(1); }), 0);
                EXPECT_EQ(calls.nowMs - start, kind.sentAfterMs);
                // Everything has left: the close has nothing to wait for.
                EXPECT_EQ(failureOf([&] { table.closeAllChannels(); }), 0);
                EXPECT_EQ(calls.nowMs - start, kind.sentAfterMs);
            }
            EXPECT_EQ(failureOf([&] { table.closeAllChannels(); }), 0);
        }
        EXPECT_EQ(calls.sent.size(), kind.bytesSent);
        EXPECT_FALSE(calls.descriptorOpen);
        EXPECT_FALSE(calls.locked);
        EXPECT_EQ(table.lastPortProblem().has_value(), kind.cause.has_value());
        if (table.lastPortProblem() && kind.cause) {
            EXPECT_EQ(table.lastPortProblem()->cause, *kind.cause);
            EXPECT_EQ(table.lastPortProblem()->device, "/fake/com1");
        }
    }
}

TEST(LinuxSerialPort, ProgramsTheFormatTheDeviceStringNames) {
    struct Case {
        const char* spec;
        speed_t speed;
        tcflag_t format;
    };
    // Mark parity is PARENB with PARODD and CMSPAR, space parity the same without PARODD. One and
    // a half stop bits share CSTOPB with two, as the case with five data bits shows.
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
        PosixSerialHost host(calls, calls, linuxTtyRules(), fakePaths);
        ChannelTable table(host);
        table.openSerialChannel(c.spec, 1);
        EXPECT_EQ(cfgetospeed(&calls.line), c.speed) << c.spec;
        // CS8 sets both size bits and CS5 sets none, so adding CS5 to the leftover settings would
        // still leave eight data bits. The comparison holds only if the old size, parity, stop and
        // flow control bits are cleared first.
        EXPECT_EQ(calls.line.c_cflag & (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS),
                  c.format)
            << c.spec;
        EXPECT_EQ(calls.line.c_iflag & (IXON | IXOFF | ICRNL), 0u) << c.spec;
    }
}

TEST(LinuxSerialPort, RefusedClaimsLeaveNothingWrittenAndThePortClosedAndSayWhy) {
    struct Case {
        const char* what;
        std::function<void(FakeSyscalls&)> arrange;
        ErrorNumber expected;
        PortProblem problem;
    };
    // The inner lambda copies the call name and the result because it runs after `script` has
    // returned. It queues a single result, so a second call of the same name gets the default.
    const auto script = [](const char* call, int result) {
        return [=](FakeSyscalls& calls) { calls.scripted[call] = {result}; };
    };
    // The last three fields are the holder's process number, the holder's name and the group that
    // may open the device; 0 and empty strings mean they are not known.
    const auto because = [](PortCause cause) {
        return PortProblem{"/fake/com1", cause, 0, "", ""};
    };
    // The table goes through the claim step by step, from the open to the raising of DTR. Only
    // -EACCES and -EPERM count as permission denied; the other refusals are reported as an
    // unavailable device and differ in their cause.
    const Case cases[] = {
        {"no such path", script("open", -ENOENT), error::deviceUnavailable,
         because(PortCause::noSuchDevice)},
        {"no such device", script("open", -ENXIO), error::deviceUnavailable,
         because(PortCause::noSuchDevice)},
        {"no device", script("open", -ENODEV), error::deviceUnavailable,
         because(PortCause::noSuchDevice)},
        {"no UART at the open", script("open", -EIO), error::deviceUnavailable,
         because(PortCause::noUart)},
        {"held exclusively", script("open", -EBUSY), error::deviceUnavailable,
         because(PortCause::inUse)},
        {"a folder", script("open", -EISDIR), error::deviceUnavailable,
         because(PortCause::notSerialPort)},
        {"no permission, group known", script("open", -EACCES), error::permissionDenied,
         PortProblem{"/fake/com1", PortCause::permissionDenied, 0, "", "dialout"}},
        {"not permitted, group unknown",
         [](FakeSyscalls& c) {
             c.scripted["open"] = {-EPERM};
             // groupName knows group 20 alone, so this number leaves the group's name empty in the
             // reported problem.
             c.deviceGroup = 99;
         },
         error::permissionDenied, because(PortCause::permissionDenied)},
        {"regular file", [](FakeSyscalls& c) { c.mode = S_IFREG | 0644; }, error::deviceUnavailable,
         because(PortCause::notSerialPort)},
        {"system console", [](FakeSyscalls& c) { c.node.device = makedev(4, 64); },
         error::deviceUnavailable, because(PortCause::systemConsole)},
        {"/dev/console",
         [](FakeSyscalls& c) {
             c.node = {makedev(5, 1), devtmpfs, 12};
         },
         error::deviceUnavailable, because(PortCause::systemConsole)},
        // A pseudo-terminal master answers like a terminal; opening it made a new one.
        {"/dev/ptmx",
         [](FakeSyscalls& c) {
             c.node = {makedev(5, 2), devtmpfs, 13};
         },
         error::deviceUnavailable, because(PortCause::notSerialPort)},
        {"/dev/pts/ptmx",
         [](FakeSyscalls& c) {
             c.node = {makedev(5, 2), devpts, 2};
         },
         error::deviceUnavailable, because(PortCause::notSerialPort)},
        {"not a terminal", script("tcgetattr", -ENOTTY), error::deviceUnavailable,
         because(PortCause::notSerialPort)},
        {"node without UART", script("tcgetattr", -EIO), error::deviceUnavailable,
         because(PortCause::noUart)},
        {"lock file of a live process",
         [](FakeSyscalls& c) {
             // The text form is the process number padded to ten columns with a line feed. It
             // counts because 4242 is in livePids, and the holder's name comes from its comm file
             // without the line feed.
             c.files["/run/lock/LCK..com1"] = "      4242\n";
             c.files["/proc/4242/comm"] = "minicom\n";
             c.livePids = {4242};
         },
         error::deviceUnavailable,
         PortProblem{"/fake/com1", PortCause::inUse, 4242, "minicom", ""}},
        // The lock is named after the device a link points at.
        {"lock file of the linked device, binary form",
         [](FakeSyscalls& c) {
             c.links["/fake/com1"] = "/dev/ttyUSB0";
             // The binary form is the four raw bytes of an int in the machine's own order, so 77
             // is not readable as digits. There is no comm file for this process, and so the
             // expected name is empty.
             const int pid = 77;
             c.files["/run/lock/LCK..ttyUSB0"] =
                 std::string(reinterpret_cast<const char*>(&pid), 4);
             c.livePids = {77};
         },
         error::deviceUnavailable, PortProblem{"/fake/com1", PortCause::inUse, 77, "", ""}},
        {"locked by another", script("flock", -EWOULDBLOCK), error::deviceUnavailable,
         because(PortCause::inUse)},
        // /proc/locks names the holder of the node's flock; a waiter and other nodes do not.
        {"locked by a known process",
         [](FakeSyscalls& c) {
             c.scripted["flock"] = {-EWOULDBLOCK};
             // An entry counts when it is a FLOCK on 00:18:8, which is device 0:24 in hexadecimal
             // and inode 8, the fake port's node. The first entry is of another type and the
             // second is on device 00:19, so 5150 is the holder.
             c.files["/proc/locks"] =
                 "1: POSIX  ADVISORY  WRITE 900 00:18:8 0 EOF\n"
                 "2: FLOCK  ADVISORY  WRITE 901 00:19:8 0 EOF\n"
                 "3: FLOCK  ADVISORY  WRITE 5150 00:18:8 0 EOF\n"
                 "3: -> FLOCK  ADVISORY  WRITE 902 00:18:8 0 EOF\n";
             c.files["/proc/5150/comm"] = "picocom\n";
         },
         error::deviceUnavailable,
         PortProblem{"/fake/com1", PortCause::inUse, 5150, "picocom", ""}},
        {"exclusive claim refused", script("TIOCEXCL", -EBUSY), error::deviceUnavailable,
         because(PortCause::inUse)},
        {"line refused", script("tcsetattr", -EIO), error::deviceUnavailable,
         because(PortCause::noUart)},
        {"DTR refused", script("TIOCMBIS", -EIO), error::deviceUnavailable,
         because(PortCause::noUart)},
    };
    for (const auto& c : cases) {
        FakeSyscalls calls;
        // The arrangement is in place before the open, so the claim itself meets the refusal.
        c.arrange(calls);
        PosixSerialHost host(calls, calls, linuxTtyRules(), fakePaths);
        ChannelTable table(host);
        EXPECT_EQ(failureOf([&] { table.openSerialChannel(portSpec, 1); }), c.expected) << c.what;
        EXPECT_EQ(table.lastPortProblem(), c.problem) << c.what;
        EXPECT_THAT(calls.sent, IsEmpty()) << c.what;
        // A refused port is opened once and not tried again, and whatever the claim had already
        // taken is released by the checks that follow.
        EXPECT_EQ(std::count(calls.log.begin(), calls.log.end(), "open /fake/com1"), 1) << c.what;
        EXPECT_FALSE(calls.descriptorOpen) << c.what;
        EXPECT_FALSE(calls.locked) << c.what;
    }
}

// The terminal korvalin runs in is known by its node, or by the kernel's word that it is the
// controlling terminal, never by its number alone: each devpts instance (a container's, the
// host's) numbers its pseudo-terminals from 0.
TEST(LinuxSerialPort, TheTerminalItRunsInIsRefusedAndAnotherOfTheSameNumberTaken) {
    const TerminalNode pts5{makedev(136, 5), devpts, 8};
    // Device number and inode both equal those of pts5, so the filesystem is the only thing that
    // tells the two terminals apart.
    const TerminalNode containerPts5{makedev(136, 5), makedev(0, 61), 8};
    const TerminalNode ttyS1{makedev(4, 65), devtmpfs, 90};
    using Node = std::optional<TerminalNode>;
    struct Case {
        const char* what;
        TerminalNode port;
        Node controlling;
        Node standardInput;
        Node standardOutput;
        bool refused;
    };
    // A pseudo-terminal needs the same node to count as the same terminal, but a hardware port is
    // recognised by its device number. That is why ttyS1 is refused through a node with another
    // filesystem and inode, while pts 5 of another instance is accepted.
    const Case cases[] = {
        {"/dev/tty", {makedev(5, 0), devtmpfs, 11}, pts5, {}, {}, true},
        {"the controlling terminal", pts5, pts5, {}, {}, true},
        {"standard input", pts5, {}, pts5, {}, true},
        {"standard output", pts5, {}, {}, pts5, true},
        {"standard output's port through a node of its own",
         {ttyS1.device, makedev(8, 1), 1234},
         {},
         {},
         ttyS1,
         true},
        {"standard input's number on another devpts instance", containerPts5, {}, pts5, {}, false},
        {"the controlling terminal's number on another devpts instance",
         containerPts5,
         pts5,
         {},
         {},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSyscalls calls;
        calls.node = c.port;
        calls.controllingTerminal = c.controlling;
        // Descriptors 0 and 1 are paired with the optional nodes of the case. One without a node
        // is not entered in the map, so fstat shows it as a pipe.
        for (const auto& [standard, node] :
             {std::pair(0, c.standardInput), {1, c.standardOutput}}) {
            if (node) {
                calls.standardTerminals[standard] = *node;
            }
        }
        PosixSerialHost host(calls, calls, linuxTtyRules(), fakePaths);
        ChannelTable table(host);
        EXPECT_EQ(failureOf([&] { table.openSerialChannel(portSpec, 1); }),
                  c.refused ? error::deviceUnavailable : 0);
        if (c.refused) {
            // The outer parentheses are needed because the macro would otherwise take the commas
            // inside the braces as separators between its arguments.
            EXPECT_EQ(table.lastPortProblem(),
                      (PortProblem{"/fake/com1", PortCause::ownTerminal, 0, "", ""}));
            EXPECT_FALSE(calls.descriptorOpen);
        } else {
            EXPECT_FALSE(table.lastPortProblem().has_value());
        }
    }
}

constexpr const char* ownLock = "/run/lock/LCK..com1";
const std::string ownLockText = "      4321\n";

// A lock whose process has gone, or that is no lock at all, holds nothing: it is removed and
// korvalin's own made in its place.
TEST(LinuxSerialPort, StaleLockFilesAreReplaced) {
    for (const std::string lock :
         {"      4242\n", "", "not a number\n", "-5\n", "99999999999999999999\n"}) {
        SCOPED_TRACE(lock);
        FakeSyscalls calls;
        calls.lockFolder = true;
        calls.files[ownLock] = lock;
        PosixSerialHost host(calls, calls, linuxTtyRules(), fakePaths);
        ChannelTable table(host);
        EXPECT_EQ(failureOf([&] { table.openSerialChannel(portSpec, 1); }), 0);
        EXPECT_FALSE(table.lastPortProblem().has_value());
        EXPECT_THAT(table.portNotes(), IsEmpty());
        EXPECT_EQ(calls.files[ownLock], ownLockText);
        EXPECT_EQ(std::count(calls.log.begin(), calls.log.end(), std::string("unlink ") + ownLock),
                  1);
    }
}

// Another program may make its lock between korvalin's look and its own lock: it holds the port.
TEST(LinuxSerialPort, ALockMadeMeanwhileByALiveProcessHoldsThePort) {
    FakeSyscalls calls;
    calls.lockFolder = true;
    calls.beforeCreate = [&] {
        calls.files[ownLock] = "      4242\n";
        calls.files["/proc/4242/comm"] = "cu\n";
        calls.livePids = {4242};
    };
    PosixSerialHost host(calls, calls, linuxTtyRules(), fakePaths);
    ChannelTable table(host);
    EXPECT_EQ(failureOf([&] { table.openSerialChannel(portSpec, 1); }), error::deviceUnavailable);
    EXPECT_EQ(table.lastPortProblem(),
              (PortProblem{"/fake/com1", PortCause::inUse, 4242, "cu", ""}));
    EXPECT_EQ(calls.files[ownLock], "      4242\n");
    EXPECT_FALSE(calls.descriptorOpen);
    EXPECT_FALSE(calls.locked);
    EXPECT_EQ(std::count(calls.log.begin(), calls.log.end(), "TIOCNXCL"), 1);
}

// The lock is there from the claim to the close, however the run ends, and names this process
// in the HDB form; a link's lock is named after the device it points at.
TEST(LinuxSerialPort, TheOwnLockFileLastsFromTheClaimToTheClose) {
    struct Case {
        const char* what;
        std::function<void(FakeSyscalls&)> arrange;
        ErrorNumber openFailure;
        ErrorNumber writeFailure;
        bool askedToEnd;
    };
    const Case cases[] = {
        {"the normal end", [](FakeSyscalls&) {}, 0, 0, false},
        {"the line refused", [](FakeSyscalls& c) { c.scripted["tcsetattr"] = {-EIO}; },
         error::deviceUnavailable, 0, false},
        {"the adapter gone", [](FakeSyscalls& c) { c.scripted["write"] = {-EIO}; }, 0,
         error::deviceUnavailable, false},
        {"asked to end during a write",
         [](FakeSyscalls& c) {
             c.always["write"] = -EAGAIN;
             c.always["pollDelay"] = 1'000'000;
             c.endingAtMs = c.nowMs + 300;
         },
         0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSyscalls calls;
        calls.lockFolder = true;
        calls.links["/fake/com1"] = "/dev/ttyUSB0";
        const std::string lock = "/run/lock/LCK..ttyUSB0";
        c.arrange(calls);
        PosixSerialHost host(calls, calls, linuxTtyRules(), fakePaths);
        ChannelTable table(host);
        EXPECT_EQ(failureOf([&] { table.openSerialChannel(portSpec, 1); }), c.openFailure);
        if (c.openFailure == 0) {
            EXPECT_EQ(calls.files[lock], ownLockText);
            EXPECT_EQ(calls.createdMode, mode_t{0644});
            table.selectOutputChannel(1);
            if (c.askedToEnd) {
                EXPECT_THROW(table.writeChannelText("\x42"), TerminationRequested);
            } else {
                EXPECT_EQ(failureOf([&] { table.writeChannelText("\x42"); }), c.writeFailure);
            }
            EXPECT_TRUE(calls.files.contains(lock));
            EXPECT_EQ(failureOf([&] { table.closeAllChannels(); }), 0);
        }
        EXPECT_FALSE(calls.files.contains(lock));
        EXPECT_FALSE(calls.descriptorOpen);
    }
}

// A lock that cannot be made holds off nobody: the port is used all the same, and the user
// told after the end. With no lock folder at all, no program looks for one.
TEST(LinuxSerialPort, ALockThatCannotBeMadeIsNotedAndThePortUsed) {
    struct Case {
        const char* what;
        std::function<void(FakeSyscalls&)> arrange;
        std::optional<PortCause> note;
    };
    const Case cases[] = {
        {"a folder this user may not write", [](FakeSyscalls& c) { c.always["create"] = -EACCES; },
         PortCause::lockNotMade},
        {"a read-only folder", [](FakeSyscalls& c) { c.always["create"] = -EROFS; },
         PortCause::lockNotMade},
        {"the lock cut short", [](FakeSyscalls& c) { c.always["lock write"] = 3; },
         PortCause::lockNotMade},
        {"a stale lock of another user's",
         [](FakeSyscalls& c) {
             c.files[ownLock] = "      4242\n";
             c.always["unlink"] = -EPERM;
         },
         PortCause::staleLockKept},
        {"no lock folder", [](FakeSyscalls& c) { c.lockFolder = false; }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSyscalls calls;
        calls.lockFolder = true;
        c.arrange(calls);
        PosixSerialHost host(calls, calls, linuxTtyRules(), fakePaths);
        ChannelTable table(host);
        EXPECT_EQ(failureOf([&] { table.openSerialChannel(portSpec, 1); }), 0);
        table.selectOutputChannel(1);
        table.writeChannelText("\x42");
        EXPECT_THAT(calls.sent, ElementsAre(0x42));
        EXPECT_EQ(failureOf([&] { table.closeAllChannels(); }), 0);
        EXPECT_FALSE(table.lastPortProblem().has_value());
        if (c.note) {
            PortProblem expected{"/fake/com1", *c.note, 0, "", ""};
            expected.lockFile = ownLock;
            EXPECT_THAT(table.portNotes(), ElementsAre(expected));
        } else {
            EXPECT_THAT(table.portNotes(), IsEmpty());
        }
        EXPECT_NE(calls.files[ownLock], ownLockText);
    }
}

// Who else has the port open, from /proc/PID/fd: korvalin itself does not count, nor a
// process whose descriptors this user may not see, nor the far end (a process that holds the
// master of the same pseudo-terminal), nor a terminal of the same number on another devpts
// instance.
TEST(LinuxSerialPort, OtherProgramsThatHaveThePortOpenHoldIt) {
    const TerminalNode pts3{makedev(136, 3), devpts, 8};
    const TerminalNode containerPts3{makedev(136, 3), makedev(0, 61), 8};
    const TerminalNode ptmx{makedev(5, 2), devtmpfs, 13};
    const auto process = [](FakeSyscalls& c, const std::string& pid,
                            std::map<std::string, TerminalNode> fds) {
        c.folders["/proc"].push_back(pid);
        std::vector<std::string>& listed = c.folders["/proc/" + pid + "/fd"];
        for (const auto& [fd, node] : fds) {
            listed.push_back(fd);
            c.openFiles["/proc/" + pid + "/fd/" + fd] = node;
        }
    };
    struct Case {
        const char* what;
        std::function<void(FakeSyscalls&)> arrange;
        std::vector<PortOpener> openers;
    };
    const auto farEnd = [&](FakeSyscalls& c, const std::string& pid, int index) {
        process(c, pid, {{"3", ptmx}, {"4", pts3}});
        c.files["/proc/" + pid + "/fdinfo/3"] =
            "pos:\t0\nflags:\t02\nmnt_id:\t25\nino:\t13\ntty-index:\t" + std::to_string(index) +
            "\n";
    };
    const Case cases[] = {
        {"ModemManager probing",
         [&](FakeSyscalls& c) {
             process(c, "612", {{"0", ptmx}, {"9", pts3}});
             c.files["/proc/612/comm"] = "ModemManager\n";
         },
         {{612, "ModemManager"}}},
        {"korvalin itself",
         [&](FakeSyscalls& c) {
             process(c, "4321", {{"7", pts3}});
         },
         {}},
        {"a process not visible",
         [&](FakeSyscalls& c) {
             c.folders["/proc"].push_back("700");
             c.files["/proc/700/comm"] = "getty\n";
         },
         {}},
        {"the far end", [&](FakeSyscalls& c) { farEnd(c, "800", 3); }, {}},
        {"the far end of another line", [&](FakeSyscalls& c) { farEnd(c, "900", 4); }, {{900, ""}}},
        {"another devpts instance's terminal 3",
         [&](FakeSyscalls& c) {
             process(c, "950", {{"1", containerPts3}});
         },
         {}},
        {"two holders among the rest",
         [&](FakeSyscalls& c) {
             process(c, "1", {});
             c.folders["/proc"].insert(c.folders["/proc"].end(), {"self", "sys", "uptime"});
             farEnd(c, "800", 3);
             process(c, "612", {{"9", pts3}});
             process(c, "4000", {{"2", pts3}});
             c.files["/proc/4000/comm"] = "minicom\n";
         },
         {{612, ""}, {4000, "minicom"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSyscalls calls;
        calls.node = pts3;
        calls.lockFolder = true;
        c.arrange(calls);
        PosixSerialHost host(calls, calls, linuxTtyRules(), fakePaths);
        ChannelTable table(host);
        const ErrorNumber failure = failureOf([&] { table.openSerialChannel(portSpec, 1); });
        if (c.openers.empty()) {
            EXPECT_EQ(failure, 0);
            EXPECT_FALSE(table.lastPortProblem().has_value());
            continue;
        }
        EXPECT_EQ(failure, error::deviceUnavailable);
        PortProblem expected{"/fake/com1", PortCause::inUse, 0, "", ""};
        expected.openers = c.openers;
        EXPECT_EQ(table.lastPortProblem(), expected);
        EXPECT_FALSE(calls.descriptorOpen);
        EXPECT_FALSE(calls.locked);
        EXPECT_FALSE(calls.files.contains(ownLock));
    }
}

TEST(LinuxSerialPort, PortsWithoutModemLinesAreUsedAsTheyAre) {
    // These two answers mean the port has no modem lines, so the open carries on. An -EIO from the
    // same call refuses the port instead, as the table of refused claims shows.
    for (const int result : {-ENOTTY, -EINVAL}) {
        FakeSyscalls calls;
        calls.scripted["TIOCMBIS"] = {result};
        PosixSerialHost host(calls, calls, linuxTtyRules(), fakePaths);
        ChannelTable table(host);
        // DSR is awaited here (DS defaults to 1000) but the port cannot report it.
        table.openSerialChannel("COM1:9600,N,8,1", 1);
        table.selectOutputChannel(1);
        table.writeChannelText("Z");
        EXPECT_THAT(calls.sent, ElementsAre('Z'));
    }
}

TEST(LinuxSerialPort, WritesEveryByteOnceThroughInterruptsFullBuffersAndShortWrites) {
    FakeSyscalls calls;
    // Interrupted, then full (room comes after 30 ms), then taking 2, 0, 1 and the rest.
    calls.scripted["write"] = {-EINTR, -EAGAIN, 2, 0, -EINTR, 1};
    // The script has one -EAGAIN but two delays, so the write has to wait for room twice before
    // this queue is empty. The bytes go out as 2, then 1, then the remaining 3 by the default
    // result.
    calls.scripted["pollDelay"] = {30, 0};
    PosixSerialHost host(calls, calls, linuxTtyRules(), fakePaths);
    auto port = host.claimPort(1);
    // Includes a zero byte, 0xFF and control characters, which a string function or a text
    // conversion could drop or change on the way.
    const std::vector<std::uint8_t> bytes = {0x00, 0x09, 0x0A, 0x0D, 0xFF, 0x1A};
    port->write(bytes);
    EXPECT_EQ(calls.sent, bytes);
    // Empty queues prove that each scripted interruption, refusal and short count was really met,
    // and not skipped by a write that finished early.
    EXPECT_THAT(calls.scripted["write"], IsEmpty());
    EXPECT_THAT(calls.scripted["pollDelay"], IsEmpty());
}

TEST(LinuxSerialPort, AWriteThatCannotGoOnFails) {
    struct Case {
        const char* what;
        std::map<std::string, std::deque<int>> scripted;
        ErrorNumber expected;
        long long elapsedMs;
    };
    // The limit is 2000 ms without progress. A delay of 1000000 ms runs into it and fails at 2000.
    // In the moving case 1500 ms pass, one byte is taken, another 1500 ms pass and the second goes
    // out: 3000 ms in all with no failure.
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
        {"fails while a byte waits", {{"write", {-EAGAIN, -EIO}}}, error::deviceUnavailable, 0},
    };
    for (const auto& c : cases) {
        FakeSyscalls calls;
        PosixSerialHost host(calls, calls, linuxTtyRules(), fakePaths);
        auto port = host.claimPort(1);
        // Set after the claim, and replacing the whole map, so the scripted results apply to this
        // write alone.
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
    // The lines are read at once and then every 10 ms, up to and including the limit of 50, which
    // makes six reads at 0, 10, 20, 30, 40 and 50. All the requested lines must be up in the same
    // read. CTS on the third read gives 20 ms, and the ring indicator on the second does not
    // count.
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
        PosixSerialHost host(calls, calls, linuxTtyRules(), fakePaths);
        auto port = host.claimPort(1);
        // Where the port cannot report its lines, the wait succeeds at once; otherwise such a port
        // could never be written to when a line is requested.
        calls.modemLinesReported = c.reported;
        calls.scripted["status"] = c.status;
        const long long start = calls.nowMs;
        EXPECT_EQ(port->awaitLines(c.lines, 50), c.expected) << c.what;
        EXPECT_EQ(calls.nowMs - start, c.elapsedMs) << c.what;
    }
}

// A signal that asks the program to end while the line holds a byte back: the byte is
// abandoned at once, never to be sent, and the line has not failed.
TEST(LinuxSerialPort, AByteWaitingWhenTheProgramIsAskedToEndIsAbandonedAtOnce) {
    FakeSyscalls calls;
    PosixSerialHost host(calls, calls, linuxTtyRules(), fakePaths);
    auto port = host.claimPort(1);
    calls.always["write"] = -EAGAIN;
    calls.always["pollDelay"] = 1'000'000;
    // 300 ms lies well inside the 2000 ms stall limit, so the write ends through the request and
    // not through a timeout.
    calls.endingAtMs = calls.nowMs + 300;
    calls.log.clear();
    EXPECT_THROW(port->write(std::vector<std::uint8_t>{0x41}), TerminationRequested);
    EXPECT_EQ(calls.nowMs, *calls.endingAtMs);
    // There is one attempt and one wait, with no second try after the request. Flushing the output
    // discards what the driver may still hold.
    EXPECT_THAT(calls.log, ElementsAre("write -11", "wait for room", "tcflush output"));
    EXPECT_THAT(calls.sent, IsEmpty());
}

// After a byte written: how the driver answers, how long its queue keeps the byte, how long
// the transmitter says it is busy; whether the program is asked to end meanwhile; then the
// waits, the time they took and how the drain ended.
struct DrainCase {
    const char* what;
    std::map<std::string, std::deque<int>> scripted;
    std::map<std::string, int> always;
    long long lineHoldsMs;  // until the driver's queue is empty
    long long transmitterBusyMs;
    std::optional<long long> endingAfterMs;
    std::vector<std::string> waits;
    long long elapsedMs;
    Drained drained;
};

std::vector<std::string> waits(std::size_t count, int ms) {
    return std::vector<std::string>(count, "wait " + std::to_string(ms));
}

std::vector<std::string> plus(std::vector<std::string> first,
                              const std::vector<std::string>& more) {
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

constexpr long long never = std::numeric_limits<long long>::max() / 2;

// The drain looks every 10 ms within a bound of 2 s. Once the driver's queue is empty, a
// transmitter that does not say it is empty may still hold the byte: 2 ms at 9600 and the
// adapter's 16 ms, then the byte has surely gone. All of it on the wait's own clock.
const DrainCase drainCases[] = {
    {"a pseudo-terminal, which tells nothing of a transmitter",
     {},
     {},
     40,
     0,
     {},
     plus(waits(5, 10), {"wait 8"}),
     58,
     Drained::done},
    {"an 8250 that empties",
     {},
     {{"TIOCSERGETLSR", 0}},
     40,
     45,
     {},
     waits(5, 10),
     50,
     Drained::done},
    {"an 8250 empty at once", {}, {{"TIOCSERGETLSR", 0}}, 0, 0, {}, {}, 0, Drained::done},
    {"ftdi_sio, its status never saying empty",
     {},
     {{"TIOCSERGETLSR", 0}},
     30,
     never,
     {},
     plus(waits(4, 10), {"wait 8"}),
     48,
     Drained::done},
    {"TIOCSERGETLSR unsupported (ch341, cp210x, pl2303, cdc_acm)",
     {},
     {{"TIOCSERGETLSR", -ENOTTY}},
     0,
     0,
     {},
     {"wait 10", "wait 8"},
     18,
     Drained::done},
    {"TIOCSERGETLSR refused",
     {},
     {{"TIOCSERGETLSR", -EINVAL}},
     0,
     0,
     {},
     {"wait 10", "wait 8"},
     18,
     Drained::done},
    // A port that cannot answer any more has nothing left to send.
    {"adapter gone, EIO", {}, {{"TIOCOUTQ", -EIO}}, never, 0, {}, {}, 0, Drained::done},
    {"adapter gone, ENODEV", {}, {{"TIOCOUTQ", -ENODEV}}, never, 0, {}, {}, 0, Drained::done},
    {"adapter gone while its transmitter is asked",
     {},
     {{"TIOCSERGETLSR", -EIO}},
     0,
     0,
     {},
     {"wait 10", "wait 8"},
     18,
     Drained::done},
    // Only the driver's queue can say the line stopped taking bytes.
    {"a queue that never empties",
     {},
     {},
     never,
     0,
     {},
     waits(200, 10),
     2000,
     Drained::boundExpired},
    {"a queue that never empties, the transmitter empty",
     {},
     {{"TIOCSERGETLSR", 0}},
     never,
     0,
     {},
     waits(200, 10),
     2000,
     Drained::boundExpired},
    // What is left of the bound is all the adapter is given.
    {"emptied just in time", {}, {}, 1999, 0, {}, waits(200, 10), 2000, Drained::done},
    {"asked to end", {}, {}, never, 0, 300, waits(30, 10), 300, Drained::cutShort},
    {"asked to end while the adapter may hold the byte",
     {},
     {},
     0,
     0,
     5,
     {"wait 10"},
     5,
     Drained::cutShort},
};

struct DrainRun {
    FakeSyscalls calls;
    PosixSerialHost host{calls, calls, linuxTtyRules(), fakePaths};
    ChannelTable table{host};
    long long start = 0;

    explicit DrainRun(const DrainCase& c) {
        table.openSerialChannel(portSpec, 1);
        table.selectOutputChannel(1);
        table.writeChannelText("\x42");
        calls.scripted = c.scripted;
        calls.always = c.always;
        calls.log.clear();
        start = calls.nowMs;
        calls.lineTakesAllAtMs = start + c.lineHoldsMs;
        calls.transmitterEmptyAtMs = start + c.transmitterBusyMs;
        if (c.endingAfterMs) {
            calls.endingAtMs = start + *c.endingAfterMs;
        }
    }
    std::vector<std::string> waitsMade() const {
        std::vector<std::string> made;
        std::copy_if(calls.log.begin(), calls.log.end(), std::back_inserter(made),
                     [](const std::string& call) { return call.starts_with("wait "); });
        return made;
    }
};

const std::vector<std::string> releaseCalls = {"TIOCMBIC DTR|RTS", "TIOCNXCL", "flock unlock",
                                               "close 7"};

// The close drains, drops DTR and RTS and releases the port. What is still on its way once
// the queue is empty is left alone; a queue that never empties is discarded and the close
// fails once the port is back.
TEST(LinuxSerialPort, CloseDrainsWithinItsBoundThenDropsDtrAndRtsThenReleases) {
    for (const DrainCase& c : drainCases) {
        SCOPED_TRACE(c.what);
        DrainRun run(c);
        const bool stuck = c.drained == Drained::boundExpired;
        EXPECT_EQ(failureOf([&] { run.table.closeAllChannels(); }),
                  stuck ? error::deviceTimeout : 0);
        EXPECT_EQ(run.waitsMade(), c.waits);
        EXPECT_EQ(run.calls.nowMs - run.start, c.elapsedMs);
        std::vector<std::string> released = releaseCalls;
        released.insert(released.begin() + 1,
                        c.drained == Drained::done ? "tcflush input" : "tcflush both");
        EXPECT_EQ(std::vector(run.calls.log.end() - static_cast<long>(released.size()),
                              run.calls.log.end()),
                  released);
        EXPECT_FALSE(run.calls.descriptorOpen);
        if (stuck) {
            EXPECT_EQ(run.table.lastPortProblem(),
                      (PortProblem{"/fake/com1", PortCause::lineStopped, 0, "", ""}));
        } else {
            EXPECT_FALSE(run.table.lastPortProblem().has_value());
        }
        // Closed once: a second close does nothing.
        EXPECT_EQ(failureOf([&] { run.table.closeAllChannels(); }), 0);
    }
}

// The wait until sent drains as the close does and leaves the port open. A line that stopped
// taking bytes fails with its output discarded, so that the close after it has nothing left
// to wait for; a request to end the program ends the wait.
TEST(LinuxSerialPort, TheWaitUntilSentEndsWhenTheBytesHaveLeftOrTheLineStopped) {
    for (const DrainCase& c : drainCases) {
        SCOPED_TRACE(c.what);
        DrainRun run(c);
        switch (c.drained) {
            case Drained::done:
                EXPECT_EQ(failureOf([&] { run.table.waitUntilSent(1); }), 0);
                EXPECT_FALSE(run.table.lastPortProblem().has_value());
                break;
            case Drained::boundExpired:
                EXPECT_EQ(failureOf([&] { run.table.waitUntilSent(1); }), error::deviceTimeout);
                EXPECT_EQ(run.table.lastPortProblem(),
                          (PortProblem{"/fake/com1", PortCause::lineStopped, 0, "", ""}));
                EXPECT_EQ(run.calls.log.back(), "tcflush output");
                break;
            case Drained::cutShort:
                EXPECT_THROW(run.table.waitUntilSent(1), TerminationRequested);
                break;
        }
        EXPECT_EQ(run.waitsMade(), c.waits);
        EXPECT_EQ(run.calls.nowMs - run.start, c.elapsedMs);
        EXPECT_TRUE(run.calls.descriptorOpen);
        if (c.drained != Drained::cutShort) {
            const long long closing = run.calls.nowMs;
            EXPECT_EQ(failureOf([&] { run.table.closeAllChannels(); }), 0);
            EXPECT_EQ(run.calls.nowMs, closing);
        }
    }
}

TEST(LinuxSerialPort, APortGivenBackBeforeItWasProgrammedIsNotPaused) {
    FakeSyscalls calls;
    PosixSerialHost host(calls, calls, linuxTtyRules(), fakePaths);
    ChannelTable table(host);
    // The speed is refused only after the port has been claimed, so the failure has to undo a
    // complete claim.
    EXPECT_EQ(failureOf([&] { table.openSerialChannel("COM1:9601,N,8,1", 1); }),
              error::badFileName);
    // The log is compared from the end of the claim onwards. It shows no tcsetattr, so the
    // settings stay as found, and no wait, since no byte was written that would need time to
    // leave.
    EXPECT_THAT(
        std::vector(calls.log.begin() + static_cast<long>(claimCalls.size()), calls.log.end()),
        ElementsAre("TIOCMBIC DTR|RTS", "tcflush input", "TIOCNXCL", "flock unlock", "close 7"));
}

// The bytes a stalled line still holds are discarded with the failure: the close after it
// neither waits for them again nor tells the same failure twice.
TEST(LinuxSerialPort, AWriteThatStallsSaysTheLineStopped) {
    FakeSyscalls calls;
    PosixSerialHost host(calls, calls, linuxTtyRules(), fakePaths);
    auto port = host.claimPort(1);
    calls.lineTakesAllAtMs = std::numeric_limits<long long>::max();
    calls.scripted = {{"write", {-EAGAIN, -EAGAIN}}, {"pollDelay", {1'000'000}}};
    const auto failed = failureRaisedBy([&] { port->write(std::vector<std::uint8_t>{0x41}); });
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->number, error::deviceTimeout);
    EXPECT_EQ(failed->port, (PortProblem{"/fake/com1", PortCause::lineStopped, 0, "", ""}));
    EXPECT_EQ(calls.log.back(), "tcflush output");
    const long long closing = calls.nowMs;
    EXPECT_EQ(failureOf([&] { port->close(); }), 0);
    EXPECT_EQ(calls.nowMs, closing);
}

}  // namespace
}  // namespace korvalin
