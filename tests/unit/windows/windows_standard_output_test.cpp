#include <gtest/gtest.h>

#include <string>

#include "platform/windows/standard_output.h"

namespace korvalin {
namespace {

TEST(WindowsStandardOutput, WritesEveryByteToThePipe) {
    HANDLE reading = nullptr;
    HANDLE writing = nullptr;
    ASSERT_TRUE(CreatePipe(&reading, &writing, nullptr, 0));
    WindowsStandardOutput output(writing);
    output.write("Time  12 : 00\r\n");
    char text[64] = {};
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(reading, text, sizeof(text), &read, nullptr));
    EXPECT_EQ(std::string(text, read), "Time  12 : 00\r\n");
    CloseHandle(writing);
    CloseHandle(reading);
}

TEST(WindowsStandardOutput, AReaderThatWentAwayLosesTheOutputAsAGoneReader) {
    HANDLE reading = nullptr;
    HANDLE writing = nullptr;
    ASSERT_TRUE(CreatePipe(&reading, &writing, nullptr, 0));
    CloseHandle(reading);
    WindowsStandardOutput output(writing);
    try {
        output.write("lost");
        FAIL() << "the write went through";
    } catch (const OutputLost& lost) {
        EXPECT_TRUE(lost.readerGone);
    }
    CloseHandle(writing);
}

}  // namespace
}  // namespace korvalin
