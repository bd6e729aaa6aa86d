#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "console/text_console.h"
#include "console_fakes.h"
#include "platform/linux/standard_input.h"

namespace korvalin {
namespace {

using namespace std::string_literals;
using fakes::QueuedKeyboard;

constexpr TerminalSize pcScreen{25, 80};

TEST(KeyPoll, EachKeystrokeAndItsText) {
    const struct {
        KeyStroke key;
        std::string text;
    } cases[] = {
        {{' ', 57}, " "},        {{' ', 0}, " "},  // Alt+32 on the keypad
        {{'a', 30}, "a"},        {{13, 28}, "\r"},    {{27, 1}, "\x1b"},    {{3, 46}, "\x03"},
        {{0x80, 0}, "\x80"},     {{0xFF, 0}, "\xff"}, {{0, 59}, "\0\x3b"s},  // F1
        {{0, 72}, "\0\x48"s},                                                // Up
        {{0, 134}, "\0\x86"s},                                               // F12
        {{0, 140}, "\0\x8c"s},                                               // Alt+F12
        {{0, 3}, "\0\x03"s},                                                 // Ctrl+2
        {{0, 15}, "\0\x0f"s},                                                // Shift+Tab
        {{0, 30}, "\0\x1e"s},                                                // Alt+A
        {{0, 131}, "\0\x83"s},                                               // Alt+=
        {{0, 119}, "\0\x77"s},                                               // Ctrl+Home
        {{0, 132}, "\0\x84"s},                                               // Ctrl+PgUp
        {{0xE0, 72}, "\0\x48"s},                  // Up of the extra block
        {{0xF0, 59}, "\0\x3b"s}, {{0, 76}, ""},   // keypad 5
        {{0, 141}, ""},                           // Ctrl+Up
        {{0, 14}, ""},                            // Alt+Backspace
        {{0, 114}, ""},          {{0, 151}, ""},  // Alt+Home
        {{0, 255}, ""},          {{0xE0, 76}, ""},    {{0xFD, 0}, ""},      {{0xFD, 57}, ""},
    };
    for (const auto& c : cases) {
        QueuedKeyboard keyboard{c.key};
        TextConsole console{pcScreen, {1, 1}, keyboard};
        EXPECT_EQ(console.pollKey(), c.text)
            << "key " << int{c.key.character} << "," << int{c.key.scan};
        EXPECT_EQ(keyboard.waiting(), 0u) << "key " << int{c.key.character} << " left waiting";
    }
}

TEST(KeyPoll, TakesOneKeystrokePerPollInTypedOrder) {
    QueuedKeyboard keyboard{{'x', 45}, {0, 76}, {'y', 21}, {' ', 57}};
    TextConsole console{pcScreen, {1, 1}, keyboard};
    EXPECT_EQ(console.pollKey(), "x");
    EXPECT_EQ(console.pollKey(), "");  // the dropped key still ends its poll
    EXPECT_EQ(console.pollKey(), "y");
    EXPECT_EQ(console.pollKey(), " ");
    EXPECT_EQ(console.pollKey(), "");
    EXPECT_EQ(console.pollKey(), "");
}

TEST(KeyPoll, CtrlBreakEntriesAreSkippedWithinOnePoll) {
    QueuedKeyboard keyboard{{0, 0}, {0xE0, 0}, {' ', 57}};
    TextConsole console{pcScreen, {1, 1}, keyboard};
    EXPECT_EQ(console.pollKey(), " ");

    keyboard.type({0, 0});
    EXPECT_EQ(console.pollKey(), "");
    EXPECT_EQ(keyboard.waiting(), 0u);
}

// Standard input redirected to a real descriptor; the keyboard holds a key that the poll
// must not take.
class RedirectedInput : public ::testing::Test {
  protected:
    TextConsole& consoleOn(int descriptor) {
        input_ = std::make_unique<StandardInput>(descriptor);
        console_ = std::make_unique<TextConsole>(pcScreen, CursorPosition{1, 1}, keyboard, nullptr,
                                                 input_.get());
        return *console_;
    }

    static int fileHolding(const std::string& bytes) {
        FILE* file = std::tmpfile();
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::rewind(file);
        const int descriptor = dup(fileno(file));
        std::fclose(file);
        return descriptor;
    }

    QueuedKeyboard keyboard{{'k', 37}};
    std::unique_ptr<StandardInput> input_;
    std::unique_ptr<TextConsole> console_;
};

TEST_F(RedirectedInput, AFileGivesOneByteAPollThenEnds) {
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
    close(ends[1]);
    EXPECT_THROW(console.pollKey(), InputEnded);
    close(ends[0]);
}

}  // namespace
}  // namespace korvalin
