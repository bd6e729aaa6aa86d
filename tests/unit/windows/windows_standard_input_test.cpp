/*
 * Runs WindowsStandardInput on real anonymous pipes, with the test itself as the writer. The
 * fixture makes a new pipe for each test, which hands over the read end and then sends bytes,
 * closes the write end or does neither before it looks. Reads that give nothing yet are paired
 * with waits on the ready event.
 */
#include "platform/windows/windows_standard_input.h"

#include <gtest/gtest.h>

#include <string>

namespace korvalin {
namespace {

using Status = ByteInput::Status;

// Bytes as they come, waiting on the ready event with a deadline, until the end.
std::string readAll(WindowsStandardInput& input) {
    std::string text;
    for (;;) {
        const auto result = input.readByte();
        if (result.status == Status::end) {
            return text;
        }
        if (result.status == Status::byte) {
            text += static_cast<char>(result.byte);
            continue;
        }
        // The ten seconds are for one wait and start again at the next, so slow but steady input
        // does not run into them.
        if (WaitForSingleObject(input.readyEvent(), 10000) != WAIT_OBJECT_0) {
            ADD_FAILURE() << "no byte and no end within the deadline";
            return text;
        }
    }
}

struct WindowsPipeInput : testing::Test {
    WindowsPipeInput() { CreatePipe(&reading, &writing, nullptr, 0); }
    void send(const std::string& text) {
        DWORD written = 0;
        WriteFile(writing, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }
    HANDLE reading = nullptr;
    HANDLE writing = nullptr;
};

TEST_F(WindowsPipeInput, APipeWithNoByteYetGivesNoneWithoutWaitingAndIsNotReady) {
    WindowsStandardInput input(reading);
    EXPECT_EQ(input.readByte().status, Status::noneYet);
    EXPECT_EQ(WaitForSingleObject(input.readyEvent(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    CloseHandle(writing);
}

TEST_F(WindowsPipeInput, BytesArriveInOrderAndTheWritersEndIsTheEnd) {
    WindowsStandardInput input(reading);
    send("ab");
    send(" c");
    // With the only write handle closed the pipe can end; left open, readAll would wait out its
    // deadline.
    CloseHandle(writing);
    EXPECT_EQ(readAll(input), "ab c");
    // The end is lasting: readAll has already met it once.
    EXPECT_EQ(input.readByte().status, Status::end);
    EXPECT_EQ(WaitForSingleObject(input.readyEvent(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
}

TEST_F(WindowsPipeInput, AnEmptyInputEndsAtOnce) {
    WindowsStandardInput input(reading);
    CloseHandle(writing);
    EXPECT_EQ(readAll(input), "");
}

}  // namespace
}  // namespace korvalin
