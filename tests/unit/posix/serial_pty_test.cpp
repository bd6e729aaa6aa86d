// The Linux port on a real pseudo-terminal: what the board's side of the line sees.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "base/errors.h"
#include "operation_failure.h"
#include "platform/posix/generic_host.h"
#include "platform/posix/posix_host_wait.h"
#include "platform/posix/posix_serial_host.h"
#include "platform/posix/serial_syscalls.h"
#include "pseudo_terminal.h"
#include "serial/serial_channel.h"
#include "temporary_directory.h"

namespace korvalin {
namespace {

constexpr const char* portSpec = "COM1:9600,N,8,1,CD0,CS0,DS0,OP0";

class PseudoTerminalPort : public testing::Test {
  protected:
    // Only the port's holders keep the slave open, so that the master sees them close it.
    void SetUp() override { close(pty_.releaseSlave()); }

    // COM1 is the given path; COM2 a path that cannot exist, so no test reaches a real port.
    PosixSerialHost hostFor(const std::string& com1) {
        return PosixSerialHost(systemSerialSyscalls(), wait_, genericTtyRules(),
                               serialPortNamesFrom(standardSerialPorts, [&](const char* name) {
                                   return std::string(name) == "KORVALIN_COM1"
                                              ? com1.c_str()
                                              : "/nonexistent/korvalin-com2";
                               }));
    }

    // Everything the board side received, once every holder of the port has closed it
    // (the master then reads end of line: EIO), waiting at most 2 s for that.
    std::vector<std::uint8_t> receivedUntilClosed() {
        std::vector<std::uint8_t> bytes;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd entry{master_, POLLIN, 0};
            if (poll(&entry, 1, 50) <= 0) {
                continue;
            }
            std::uint8_t chunk[512];
            const ssize_t got = read(master_, chunk, sizeof chunk);
            if (got > 0) {
                bytes.insert(bytes.end(), chunk, chunk + got);
            } else if (got < 0 && errno == EIO) {
                return bytes;
            }
        }
        ADD_FAILURE() << "the port was not closed";
        return bytes;
    }

    PosixHostWait wait_{genericWaitMeans()};
    tools::PseudoTerminal pty_;
    const int master_ = pty_.master();
    const std::string slave_ = pty_.path();
};

using korvalin::fakes::failureOf;

TEST_F(PseudoTerminalPort, LineIsRaw8N1At9600AndEveryByteArrivesUnchangedAndAlone) {
    auto host = hostFor(slave_);
    ChannelTable table(host);
    table.openSerialChannel(portSpec, 1);

    termios line{};
    ASSERT_EQ(tcgetattr(master_, &line), 0);
    EXPECT_EQ(cfgetospeed(&line), speed_t{B9600});
    EXPECT_EQ(line.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS | CLOCAL | CREAD),
              tcflag_t{CS8 | CLOCAL | CREAD});
    EXPECT_EQ(line.c_oflag & OPOST, 0u);
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);

    std::vector<std::uint8_t> all(256);
    for (int value = 0; value < 256; ++value) {
        all[static_cast<std::size_t>(value)] = static_cast<std::uint8_t>(value);
        table.selectOutputChannel(1);
        table.writeChannelText(std::string(1, static_cast<char>(value)));
        table.endOutput();
    }
    table.closeAllChannels();
    EXPECT_EQ(receivedUntilClosed(), all);
}

TEST_F(PseudoTerminalPort, CloseEndsWithinItsBoundWhenTheBoardNeverReadsAndGivesThePortBack) {
    auto host = hostFor(slave_);
    ChannelTable table(host);
    table.openSerialChannel(portSpec, 1);
    table.selectOutputChannel(1);
    table.writeChannelText(std::string(300, '\x55'));
    table.endOutput();
    const auto start = std::chrono::steady_clock::now();
    table.closeAllChannels();
    // The drain's 2 s bound, and room for a loaded machine's wake-ups.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
    // Released: the port can be claimed again at once.
    table.openSerialChannel(portSpec, 1);
    table.closeAllChannels();
}

// The board's side reads only after the program has closed the port: everything written,
// a backlog and the six bytes behind it, is still there to read.
TEST_F(PseudoTerminalPort, TheCloseLosesNothingAFarSideThatReadsLateHasNotReadYet) {
    auto host = hostFor(slave_);
    ChannelTable table(host);
    table.openSerialChannel(portSpec, 1);
    const std::string backlog(8000, '\x55');
    const std::string download("\x07\x05\x14\x09\x03\x24", 6);
    table.selectOutputChannel(1);
    table.writeChannelText(backlog + download);
    table.endOutput();
    EXPECT_EQ(failureOf([&] { table.closeAllChannels(); }), 0);
    EXPECT_FALSE(table.lastPortProblem().has_value());
    const std::vector<std::uint8_t> received = receivedUntilClosed();
    ASSERT_EQ(received.size(), backlog.size() + download.size());
    EXPECT_EQ(std::string(received.end() - 6, received.end()), download);
}

TEST_F(PseudoTerminalPort, WhatIsNotAFreeSerialPortIsUnavailableAndGetsNothingWritten) {
    const support::TemporaryDirectory directory;
    const std::string folder = directory.path();
    const std::string file = directory.file("port");
    close(open(file.c_str(), O_CREAT | O_WRONLY, 0644));

    // Another program holding the port.
    const int holder = open(slave_.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);

    for (const std::string& path :
         {file, folder, std::string("/dev/null"), folder + "/missing", slave_}) {
        auto host = hostFor(path);
        ChannelTable table(host);
        EXPECT_EQ(failureOf([&] { table.openSerialChannel(portSpec, 1); }),
                  error::deviceUnavailable)
            << path;
    }
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 0);
    // Only what the holder itself sends reaches the line.
    ASSERT_EQ(write(holder, "M", 1), 1);
    close(holder);
    EXPECT_EQ(receivedUntilClosed(), std::vector<std::uint8_t>{'M'});
}

}  // namespace
}  // namespace korvalin
