// The way to the terminal when the terminal is slow: what it has not taken yet waits, and what
// was held back for it goes once it has caught up.
#include "platform/posix/terminal_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/posix/generic_host.h"

namespace korvalin {
namespace {

// A pseudo-terminal whose reader, the test, takes the bytes a part at a time, as a terminal on
// a slow link does. Its output is passed as it is.
class SlowTerminal {
  public:
    SlowTerminal() {
        reader_ = posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(reader_, 0);
        EXPECT_EQ(grantpt(reader_), 0);
        EXPECT_EQ(unlockpt(reader_), 0);
        terminal_ = ::open(ptsname(reader_), O_RDWR | O_NOCTTY);
        EXPECT_GE(terminal_, 0);
        termios modes{};
        EXPECT_EQ(tcgetattr(terminal_, &modes), 0);
        modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        EXPECT_EQ(tcsetattr(terminal_, TCSANOW, &modes), 0);
    }
    ~SlowTerminal() {
        close(terminal_);
        close(reader_);
    }
    SlowTerminal(const SlowTerminal&) = delete;
    SlowTerminal& operator=(const SlowTerminal&) = delete;

    int terminal() const { return terminal_; }
    // Takes up to one part of what is on its way; false when nothing came within 5 s.
    bool takeAPart() {
        pollfd ready{reader_, POLLIN, 0};
        if (poll(&ready, 1, 5000) != 1)
            return false;
        char part[4096];
        const ssize_t count = read(reader_, part, sizeof part);
        if (count <= 0)
            return false;
        taken.append(part, static_cast<std::size_t>(count));
        return true;
    }

    std::string taken;

  private:
    int reader_ = -1;
    int terminal_ = -1;
};

TEST(TerminalOutput, WhatWasHeldBackGoesOnlyOnceATerminalTakingPartsHasCaughtUp) {
    SlowTerminal slow;
    const DescriptorMeans means = genericDescriptorMeans();
    const std::unique_ptr<TerminalOutput> output = TerminalOutput::open(slow.terminal(), means);
    ASSERT_NE(output, nullptr);
    bool newestOwed = true;
    int catchUps = 0;
    output->onCaughtUp([&] {
        ++catchUps;
        EXPECT_FALSE(output->behind())
            << "called with the terminal behind, " << slow.taken.size() << " bytes taken";
        if (newestOwed) {
            std::fputs("newest frame", output->stream());
            newestOwed = false;
        }
    });
    // More than a terminal holds on its way: it takes this in many parts.
    const std::string backlog(256 * 1024, 'x');
    std::fputs(backlog.c_str(), output->stream());
    output->passOn();
    ASSERT_TRUE(output->behind());
    while (output->behind()) {
        ASSERT_TRUE(slow.takeAPart()) << slow.taken.size() << " bytes taken";
        output->passOn();
    }
    EXPECT_GE(catchUps, 1);
    while (slow.taken.size() < backlog.size() + 12 && slow.takeAPart()) {
    }
    EXPECT_EQ(slow.taken, backlog + "newest frame");
}

}  // namespace
}  // namespace korvalin
