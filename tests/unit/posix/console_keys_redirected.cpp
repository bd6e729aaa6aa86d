/*
 * Checks that a TextConsole given a PosixStandardInput polls its keys from that descriptor. Each
 * test makes a real file or pipe, builds the console on it with consoleOn() and polls: a byte
 * comes back as a text of one character, an open pipe with nothing in it as the empty text, and
 * the end of the input as InputEnded.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "console/text_console.h"
#include "console_fakes.h"
#include "platform/posix/posix_standard_input.h"

namespace korvalin {
namespace {

using namespace std::string_literals;
using fakes::QueuedKeyboard;

constexpr TerminalSize pcScreen{25, 80};

// Standard input redirected to a real descriptor; the keyboard holds a key that the poll
// must not take.
class RedirectedInput : public ::testing::Test {
  protected:
    TextConsole& consoleOn(int descriptor) {
        input_ = std::make_unique<PosixStandardInput>(descriptor);
        console_ = std::make_unique<TextConsole>(pcScreen, CursorPosition{1, 1}, keyboard, nullptr,
                                                 input_.get());
        return *console_;
    }

    static int fileHolding(const std::string& bytes) {
        FILE* file = std::tmpfile();
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        // Flushes the bytes and moves back to the start; the duplicate below shares that position
        // and keeps the file open after fclose().
        std::rewind(file);
        const int descriptor = dup(fileno(file));
        std::fclose(file);
        return descriptor;
    }

    QueuedKeyboard keyboard{{'k', 37}};
    // Declared before console_, which is given a raw pointer to it, so that the console is
    // destroyed first.
    std::unique_ptr<PosixStandardInput> input_;
    std::unique_ptr<TextConsole> console_;
};

TEST_F(RedirectedInput, AFileGivesOneByteAPollThenEnds) {
    // The s suffix keeps the zero byte and what follows it.
    const int file = fileHolding("q \0\xff"s);
    TextConsole& console = consoleOn(file);
    EXPECT_EQ(console.pollKey(), "q");
    EXPECT_EQ(console.pollKey(), " ");
    EXPECT_EQ(console.pollKey(), "\0"s);
    EXPECT_EQ(console.pollKey(), "\xff");
    EXPECT_THROW(console.pollKey(), InputEnded);
    EXPECT_THROW(console.pollKey(), InputEnded);
    EXPECT_EQ(keyboard.waiting(), 1u);
    close(file);
}

TEST_F(RedirectedInput, AnEmptyFileEndsAtTheFirstPoll) {
    const int file = fileHolding("");
    EXPECT_THROW(consoleOn(file).pollKey(), InputEnded);
    close(file);
}

TEST_F(RedirectedInput, APipeWithNoByteYetGivesTheEmptyTextWithoutWaiting) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    TextConsole& console = consoleOn(ends[0]);
    EXPECT_EQ(console.pollKey(), "");
    EXPECT_EQ(console.pollKey(), "");
    ASSERT_EQ(write(ends[1], "zq", 2), 2);
    EXPECT_EQ(console.pollKey(), "z");
    EXPECT_EQ(console.pollKey(), "q");
    EXPECT_EQ(console.pollKey(), "");
    // Only with the last write end closed does an empty pipe count as ended.
    close(ends[1]);
    EXPECT_THROW(console.pollKey(), InputEnded);
    close(ends[0]);
}

}  // namespace
}  // namespace korvalin
