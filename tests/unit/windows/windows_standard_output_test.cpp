#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "app/host_run.h"
#include "app/port_messages.h"
#include "platform/windows/host_texts.h"
#include "platform/windows/host_wait.h"
#include "platform/windows/output_calls.h"
#include "platform/windows/standard_output.h"
#include "platform/windows/wide_text.h"

namespace korvalin {
namespace {

const auto consoleHandle = reinterpret_cast<HANDLE>(0x7f000050);
const auto fileHandle = reinterpret_cast<HANDLE>(0x7f000060);

// What the process was ended with, in place of ending it.
struct ProcessEnded {
    DWORD status;
};

// A console and a file; each write takes what it is given, or fails as scripted.
struct FakeOutputCalls final : OutputCalls {
    bool isConsole(HANDLE handle) override { return handle == consoleHandle; }
    DWORD writeConsole(HANDLE, std::wstring_view text) override {
        if (const DWORD error = next()) {
            return error;
        }
        console += text;
        return ERROR_SUCCESS;
    }
    DWORD writeFile(HANDLE, const void* bytes, DWORD count, DWORD& written) override {
        written = 0;
        if (const DWORD error = next()) {
            return error;
        }
        written = std::min<DWORD>(count, 4);  // a pipe that takes a few bytes at a time
        file.append(static_cast<const char*>(bytes), written);
        return ERROR_SUCCESS;
    }
    std::string systemMessage(DWORD error) override {
        return "the system's words for " + std::to_string(error);
    }
    [[noreturn]] void endProcess(DWORD status) override { throw ProcessEnded{status}; }
    DWORD next() {
        if (failures.empty()) {
            return ERROR_SUCCESS;
        }
        const DWORD error = failures.front();
        failures.pop_front();
        return error;
    }

    std::deque<DWORD> failures;
    std::wstring console;
    std::string file;
};

// Text for the user reaches a console as UTF-16, so any port name shows as it was typed, and a
// file as UTF-8 with the line ends of Windows.
TEST(WindowsTextOutput, AConsoleGetsUtf16AndAFileUtf8WithCrLf) {
    FakeOutputCalls calls;
    const std::string line = "korvalin: COM\xC3\xA9: no such device (error 2)\n";
    WindowsTextOutput console(calls, consoleHandle);
    EXPECT_EQ(console.write(line), std::nullopt);
    EXPECT_EQ(calls.console, L"korvalin: COM\u00E9: no such device (error 2)\n");
    WindowsTextOutput file(calls, fileHandle);
    EXPECT_EQ(file.write("one\ntwo\r\n"), std::nullopt);
    EXPECT_EQ(calls.file, "one\r\ntwo\r\n");
    calls.file.clear();
    EXPECT_EQ(file.write(line), std::nullopt);
    EXPECT_EQ(calls.file, "korvalin: COM\xC3\xA9: no such device (error 2)\r\n");
}

TEST(WindowsTextOutput, AFailedWriteSaysWhyWithItsNumber) {
    FakeOutputCalls calls;
    calls.failures = {ERROR_DISK_FULL};
    WindowsTextOutput file(calls, fileHandle);
    EXPECT_EQ(file.write("korvalin 1.0.0\n"), "the system's words for 112 (error 112)");
}

// Every text korvalin writes outside its screen, into a pipe whose reader has gone, however
// Windows says so: the program ends at that write with 232, and not a word goes to standard
// error. A failure of any other kind is told.
TEST(WindowsTextOutput, EveryTextIntoAGoneReaderEndsTheProgramWith232) {
    const std::vector<FoundPort> ports{{"COM3", "", "USBSER000", "", "USB Serial Device", ""}};
    const PortProblem gone{"COM3", PortCause::adapterGone, 0, "", "", ERROR_DEVICE_REMOVED};
    const struct {
        const char* text;
        std::function<void(const HostBasics&)> write;
    } texts[] = {
        {"--help",
         [](const HostBasics& host) {
             answerCommandLine({CommandLine::Action::help, {}, {}, {}}, host);
         }},
        {"--version",
         [](const HostBasics& host) {
             answerCommandLine({CommandLine::Action::version, {}, {}, {}}, host);
         }},
        {"--list",
         [](const HostBasics& host) {
             answerCommandLine({CommandLine::Action::list, {}, {}, {}}, host);
         }},
        {"a usage error",
         [](const HostBasics& host) {
             answerCommandLine({CommandLine::Action::usageError, "", "unknown option 'x'", {}},
                               host);
         }},
        {"the diagnosis after the end",
         [&](const HostBasics& host) { host.errors.write(portDiagnosis(gone, {}, host.texts)); }},
    };
    for (const DWORD error : {ERROR_NO_DATA, ERROR_PIPE_NOT_CONNECTED, ERROR_BROKEN_PIPE}) {
        for (const auto& t : texts) {
            const std::string what = std::string(t.text) + ", error " + std::to_string(error);
            FakeOutputCalls outCalls;
            FakeOutputCalls errorCalls;
            // Standard output and standard error into the one pipe, as 2>&1 makes them.
            outCalls.failures = {error};
            errorCalls.failures = {error};
            WindowsTextOutput out(outCalls, fileHandle);
            WindowsTextOutput errors(errorCalls, fileHandle);
            const HostBasics host{windowsHostTexts(), terminationExitStatus, [&] { return ports; },
                                  out, errors};
            try {
                t.write(host);
                ADD_FAILURE() << "the program went on: " << what;
            } catch (const ProcessEnded& ended) {
                EXPECT_EQ(ended.status, 232u) << what;
            }
            EXPECT_EQ(outCalls.file + errorCalls.file, "") << what;
        }
    }
    FakeOutputCalls outCalls;
    FakeOutputCalls errorCalls;
    outCalls.failures = {ERROR_DISK_FULL};
    WindowsTextOutput out(outCalls, fileHandle);
    WindowsTextOutput errors(errorCalls, fileHandle);
    const HostBasics host{windowsHostTexts(), terminationExitStatus, [&] { return ports; }, out,
                          errors};
    EXPECT_EQ(answerCommandLine({CommandLine::Action::list, {}, {}, {}}, host), 1);
    EXPECT_EQ(errorCalls.file,
              "korvalin: cannot write to standard output: the system's words for 112 (error "
              "112)\r\n");
}

// The program's own bytes to a pipe or a file: a reader gone, however Windows says it, ends the
// program as documented (232) without a word; any other failure is reported after the end.
TEST(WindowsStandardOutput, AReaderGoneIsNoFailureToReport) {
    const struct {
        DWORD error;
        bool readerGone;
    } cases[] = {
        {ERROR_NO_DATA, true},             // 232, the pipe is being closed
        {ERROR_PIPE_NOT_CONNECTED, true},  // 233, as Wine answers
        {ERROR_BROKEN_PIPE, true},         // 109
        {ERROR_DISK_FULL, false},
        {ERROR_ACCESS_DENIED, false},
    };
    for (const auto& c : cases) {
        FakeOutputCalls calls;
        WindowsStandardOutput output(calls, fileHandle);
        output.write("Time  12 : 0 : 0");
        EXPECT_EQ(calls.file, "Time  12 : 0 : 0") << c.error;
        calls.failures = {c.error};
        try {
            output.write("\r\n");
            ADD_FAILURE() << "the write went through: " << c.error;
        } catch (const OutputLost& lost) {
            EXPECT_EQ(lost.readerGone, c.readerGone) << c.error;
        }
        EXPECT_EQ(output.lossToTell(),
                  c.readerGone ? std::nullopt
                               : std::optional<std::string>("the system's words for " +
                                                            std::to_string(c.error) + " (error " +
                                                            std::to_string(c.error) + ")"))
            << c.error;
    }
    // The run ends as a gone reader ends it, with the status every other text follows.
    EXPECT_EQ(terminationExitStatus(TerminationReason::outputClosed), 232);
}

// The host's own pipes, as Wine gives them.
TEST(WindowsStandardOutput, APipesReaderThatWentAwayIsAGoneReader) {
    HANDLE reading = nullptr;
    HANDLE writing = nullptr;
    ASSERT_TRUE(CreatePipe(&reading, &writing, nullptr, 0));
    WindowsStandardOutput output(systemOutputCalls(), writing);
    output.write("Time  12 : 00\r\n");
    char text[64] = {};
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(reading, text, sizeof(text), &read, nullptr));
    EXPECT_EQ(std::string(text, read), "Time  12 : 00\r\n");
    CloseHandle(reading);
    try {
        output.write("lost");
        FAIL() << "the write went through";
    } catch (const OutputLost& lost) {
        EXPECT_TRUE(lost.readerGone);
    }
    CloseHandle(writing);
}

TEST(WideText, TextRoundTripsThroughUtf16) {
    const std::string texts[] = {"COM3", "COM\xC3\xA9", "\xE4\xB8\xAD\xF0\x9F\x98\x80", ""};
    for (const std::string& text : texts) {
        EXPECT_EQ(utf8FromWide(wideFromUtf8(text)), text);
    }
    EXPECT_EQ(wideFromUtf8("\xE4\xB8\xAD\xF0\x9F\x98\x80"), L"\u4E2D\U0001F600");
}

}  // namespace
}  // namespace korvalin
