#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/port_messages.h"
#include "app/usage.h"
#include "base/errors.h"
#include "operation_failure.h"
#include "platform/windows/comm_calls.h"
#include "platform/windows/wait_calls.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/windows_host_texts.h"
#include "platform/windows/windows_host_wait.h"
#include "platform/windows/windows_port_wait.h"
#include "platform/windows/windows_serial_host.h"
#include "serial/serial_channel.h"

namespace korvalin {
namespace {

using fakes::failureOf;
using fakes::failureRaisedBy;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::StartsWith;

// The number after COM picks one of the host's two configured names; it is not the Windows port
// that gets opened. The waits are all 0 here, and the tests that need a wait for the modem lines
// use 500 instead.
constexpr const char* portSpec = "COM1:9600,N,8,1,CD0,CS0,DS0,OP0";
// Never handed to Windows: it just has to differ from null and INVALID_HANDLE_VALUE, so that
// close() can check that it gets back what open() gave.
const auto fakeHandle = reinterpret_cast<HANDLE>(0x7f000070);
// Neither name matches COM1 or COM2 of the specs, so a test that sees COM3 or COM12 opened knows
// the name came from here. The second has its device prefix already.
const SerialPortNames fakeNames{"COM3", "\\\\.\\COM12"};

// The program's one wait as a port sees it: each wait's outcome as the test gives it (the time
// it stands for passed at once), ready when it gives none. Ready waits until the port is.
struct FakePortWait final : WindowsPortWait {
    Outcome awaitPort(HANDLE ready, DWORD timeoutMs) override {
        EXPECT_NE(ready, nullptr);
        timeouts.push_back(timeoutMs);
        Outcome outcome = Outcome::ready;
        if (!outcomes.empty()) {
            outcome = outcomes.front();
            outcomes.pop_front();
        }
        if (outcome == Outcome::ready) {
            EXPECT_EQ(WaitForSingleObject(ready, 10000), WAIT_OBJECT_0) << "never ready";
        }
        return outcome;
    }
    TerminationReason endingReason() const override { return TerminationReason::hangUp; }

    std::deque<Outcome> outcomes;
    std::vector<DWORD> timeouts;
};

// A COM port that does everything asked of it, and the wait it is waited for in. Answers can be
// scripted per call; every call is logged.
struct FakeCommCalls final : CommCalls {
    // Takes the oldest scripted answer for this call, or success when none is left. With {5}
    // scripted for "open", the first open gives error 5 and the second succeeds, so a refusal that
    // must last needs one entry per call.
    DWORD next(const std::string& call) {
        auto& queue = scripted[call];
        if (queue.empty()) {
            return ERROR_SUCCESS;
        }
        const DWORD value = queue.front();
        queue.pop_front();
        return value;
    }
    // The log text and the script key are separate because one function can be logged in several
    // forms: SETDTR and SETRTS are two log entries that draw on one "escapeCommFunction" queue.
    DWORD logged(const std::string& what, const std::string& call) {
        log.push_back(what);
        return next(call);
    }

    FakeCommCalls()
        : openCancelled(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          openStarted(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          stalled(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~FakeCommCalls() override {
        CloseHandle(openCancelled);
        CloseHandle(stalled);
        CloseHandle(openStarted);
        if (const HANDLE thread = openingThread.load(); thread != nullptr) {
            CloseHandle(thread);
        }
    }
    FakeCommCalls(const FakeCommCalls&) = delete;
    FakeCommCalls& operator=(const FakeCommCalls&) = delete;

    // On the opening thread.
    DWORD open(const std::wstring& path, HANDLE& handle) override {
        openedPath = path;
        HANDLE thread = nullptr;
        EXPECT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(),
                                    &thread, SYNCHRONIZE, FALSE, 0));
        openingThread.store(thread);
        SetEvent(openStarted);
        DWORD error = ERROR_SUCCESS;
        if (openBlocks) {
            // A Bluetooth port whose device is away: CreateFileW returns once cancelled.
            SetEvent(stalled);
            EXPECT_EQ(WaitForSingleObject(openCancelled, 10000), WAIT_OBJECT_0)
                << "never cancelled";
            error = openAfterCancel;
        } else {
            error = logged("open", "open");
        }
        handle = error == ERROR_SUCCESS ? fakeHandle : INVALID_HANDLE_VALUE;
        handleOpen = error == ERROR_SUCCESS;
        return error;
    }
    void cancelOpen(HANDLE thread) override {
        EXPECT_NE(thread, nullptr);
        opensCancelled += 1;
        SetEvent(openCancelled);
    }
    DWORD close(HANDLE handle) override {
        EXPECT_EQ(handle, fakeHandle);
        handleOpen = false;
        return logged("close", "close");
    }
    DWORD getCommState(HANDLE, DCB& state) override {
        state = driverState;
        return logged("getCommState", "getCommState");
    }
    DWORD setCommState(HANDLE, const DCB& state) override {
        lineState = state;
        return logged("setCommState", "setCommState");
    }
    DWORD setCommTimeouts(HANDLE, const COMMTIMEOUTS& set) override {
        timeouts = set;
        return logged("setCommTimeouts", "setCommTimeouts");
    }
    DWORD purgeComm(HANDLE, DWORD flags) override {
        std::string what = "purge";
        what += (flags & PURGE_RXCLEAR) ? " rx" : "";
        what += (flags & PURGE_TXCLEAR) ? " tx" : "";
        what += (flags & PURGE_TXABORT) ? " abort" : "";
        if (flags & PURGE_TXCLEAR) {
            queued.clear();
        }
        return logged(what, "purgeComm");
    }
    DWORD escapeCommFunction(HANDLE, DWORD function) override {
        const std::map<DWORD, std::string> names{
            {SETDTR, "SETDTR"}, {SETRTS, "SETRTS"}, {CLRDTR, "CLRDTR"}, {CLRRTS, "CLRRTS"}};
        return logged(names.at(function), "escapeCommFunction");
    }
    DWORD getCommModemStatus(HANDLE, DWORD& status) override {
        status = modemStatus;
        return next("getCommModemStatus");
    }
    DWORD outputQueued(HANDLE, DWORD& bytes) override {
        bytes = queued.empty() ? 0 : queued.front();
        if (!queued.empty()) {
            queued.pop_front();
        }
        return next("outputQueued");
    }
    // "write" scripts what WriteFile answers (ERROR_IO_PENDING for a write that goes on),
    // "writeResult" how a write that went on completes.
    DWORD beginWrite(HANDLE, const void* bytes, DWORD count, OVERLAPPED& pending) override {
        EXPECT_NE(pending.hEvent, nullptr);
        EXPECT_FALSE(inFlight) << "a write begun before the last one completed";
        const DWORD error = next("write");
        const DWORD taken = writable.empty() ? count : std::min(count, writable.front());
        if (!writable.empty()) {
            writable.pop_front();
        }
        if (error != ERROR_SUCCESS && error != ERROR_IO_PENDING) {
            return error;
        }
        const auto* first = static_cast<const std::uint8_t*>(bytes);
        inFlight = std::vector<std::uint8_t>(first, first + taken);
        SetEvent(writesStall ? stalled : pending.hEvent);
        return error;
    }
    void cancelWrite(HANDLE, OVERLAPPED&) override {
        log.push_back("cancel the write");
        cancelled = true;
    }
    DWORD writeResult(HANDLE, OVERLAPPED&, DWORD& written) override {
        EXPECT_TRUE(inFlight) << "no write to complete";
        written = 0;
        const std::vector<std::uint8_t> moved = inFlight.value_or(std::vector<std::uint8_t>{});
        inFlight.reset();
        if (std::exchange(cancelled, false)) {
            return ERROR_OPERATION_ABORTED;
        }
        const DWORD error = next("writeResult");
        if (error == ERROR_SUCCESS) {
            written = static_cast<DWORD>(moved.size());
            sent.insert(sent.end(), moved.begin(), moved.end());
        }
        return error;
    }
    long long monotonicMs() override { return now; }
    void sleepMs(int ms) override { now += ms; }

    std::map<std::string, std::deque<DWORD>> scripted;
    std::vector<std::string> log;
    std::wstring openedPath;
    bool openBlocks = false;
    DWORD openAfterCancel = ERROR_OPERATION_ABORTED;
    HANDLE openCancelled;
    // The thread the open was made on, stored there; openStarted is set once it is.
    std::atomic<HANDLE> openingThread = nullptr;
    HANDLE openStarted;
    int opensCancelled = 0;
    HANDLE stalled;                        // set once an open or a write stalls
    std::atomic<bool> handleOpen = false;  // closed on the opening thread when it was given up
    DCB driverState{};                     // what the last program left
    DCB lineState{};
    COMMTIMEOUTS timeouts{};
    DWORD modemStatus = MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON;
    std::deque<DWORD> queued;                           // the output queue's length at each look
    std::deque<DWORD> writable;                         // how much each write takes; all when empty
    std::optional<std::vector<std::uint8_t>> inFlight;  // a write not yet completed
    bool writesStall = false;  // a write that goes on completes only when cancelled
    bool cancelled = false;
    std::vector<std::uint8_t> sent;
    FakePortWait portWait;
    long long now = 0;
};

struct WindowsSerial : testing::Test {
    WindowsSerial() {
        // A previous program's settings, and a driver's zeros, each the opposite of what the
        // line needs: none of it may be left in what is written.
        DCB& left = calls.driverState;
        left.BaudRate = 115200;
        left.ByteSize = 7;
        left.Parity = EVENPARITY;
        left.StopBits = TWOSTOPBITS;
        left.fParity = TRUE;
        left.fOutxCtsFlow = TRUE;
        left.fOutxDsrFlow = TRUE;
        left.fDtrControl = DTR_CONTROL_HANDSHAKE;
        left.fDsrSensitivity = TRUE;
        left.fTXContinueOnXoff = FALSE;
        left.fOutX = TRUE;
        left.fInX = TRUE;
        left.fErrorChar = TRUE;
        left.fNull = TRUE;
        left.fRtsControl = RTS_CONTROL_HANDSHAKE;
        left.fAbortOnError = TRUE;
        left.XonChar = 0;
        left.XoffChar = 0;
        left.XonLim = 0;
        left.XoffLim = 0;
        left.ErrorChar = '?';
        left.EofChar = 0x1A;
        left.EvtChar = 0x7E;
    }
    std::unique_ptr<SerialChannel> openChannel(const char* spec = portSpec) {
        return SerialChannel::open(host, parsePortFields(spec));
    }
    FakeCommCalls calls;
    WindowsSerialHost host{calls, fakeNames, calls.portWait};
};

// What people type for a port, and what CreateFileW is asked to open for it.
TEST(WindowsPortNames, EachNameOpensItsDeviceAndDosDevicesAreNoPorts) {
    const struct {
        std::string typed;
        std::wstring opened;  // empty: nothing is opened
        std::string shown;
    } cases[] = {
        {"COM1", L"\\\\.\\COM1", "COM1"},
        {"com1", L"\\\\.\\com1", "com1"},
        {"COM1:", L"\\\\.\\COM1", "COM1"},
        {"\\\\.\\COM1", L"\\\\.\\COM1", "\\\\.\\COM1"},
        {"\\\\.\\COM3:", L"\\\\.\\COM3", "\\\\.\\COM3"},
        {"COM10", L"\\\\.\\COM10", "COM10"},
        {"COM256", L"\\\\.\\COM256", "COM256"},
        {"\\\\?\\COM4", L"\\\\?\\COM4", "\\\\?\\COM4"},
        {"CNCA0", L"\\\\.\\CNCA0", "CNCA0"},  // a port redirector's own name
        {"CON", L"", "CON"},
        {"con:", L"", "con"},
        {"NUL", L"", "NUL"},
        {"PRN", L"", "PRN"},
        {"LPT1", L"", "LPT1"},
        {"CONOUT$", L"", "CONOUT$"},
        {"\\\\.\\NUL", L"", "\\\\.\\NUL"},
    };
    for (const auto& c : cases) {
        FakeCommCalls calls;
        WindowsSerialHost host{calls, {c.typed, "COM2"}, calls.portWait};
        const auto failed = failureRaisedBy([&] { host.claimPort(1); });
        if (c.opened.empty()) {
            ASSERT_TRUE(failed) << c.typed;
            EXPECT_EQ(failed->number, error::deviceUnavailable) << c.typed;
            EXPECT_THAT(calls.log, IsEmpty()) << c.typed;
            EXPECT_EQ(failed->port, (PortProblem{c.shown, PortCause::notSerialPort, 0, "", ""}))
                << c.typed;
        } else {
            EXPECT_FALSE(failed) << c.typed;
            EXPECT_EQ(calls.openedPath, c.opened) << c.typed;
        }
    }
}

// A port's name as Device Manager may show it in another language, from the wide command line
// or the environment to CreateFileW and back to the diagnosis, with no character lost.
TEST(WindowsPortNames, ANameOutsideTheAnsiCodePageReachesCreateFileWhole) {
    const wchar_t* argv[] = {L"korvalin.exe", L"--port", L"\u041F\u043E\u0440\u0442\u00E9"};
    std::vector<std::string> arguments = utf8Arguments(3, argv);
    std::vector<char*> pointers;
    for (std::string& argument : arguments) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    const CommandLine line = parseCommandLine(3, pointers.data(), windowsHostTexts());

    ASSERT_TRUE(SetEnvironmentVariableW(L"KORVALIN_COM2", L"COM\u00FC"));
    const std::optional<std::string> com2 = environmentVariable("KORVALIN_COM2");
    SetEnvironmentVariableW(L"KORVALIN_COM2", nullptr);
    ASSERT_TRUE(com2);
    EXPECT_EQ(environmentVariable("KORVALIN_COM2"), std::nullopt);

    FakeCommCalls calls;
    calls.scripted["open"] = {ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND};
    WindowsSerialHost host{calls, {line.port, *com2}, calls.portWait};
    const auto failed = failureRaisedBy([&] { host.claimPort(1); });
    EXPECT_EQ(calls.openedPath, L"\\\\.\\\u041F\u043E\u0440\u0442\u00E9");
    ASSERT_TRUE(failed && failed->port);
    EXPECT_EQ(wideFromUtf8(failed->port->device), L"\u041F\u043E\u0440\u0442\u00E9");
    failureOf([&] { host.claimPort(2); });
    EXPECT_EQ(calls.openedPath, L"\\\\.\\COM\u00FC");
}

// The timeouts and line settings are in force and old input is discarded before DTR and RTS are
// raised by call, so a device that answers to those signals finds the port ready and its first
// bytes are not purged.
TEST_F(WindowsSerial, OpeningClaimsProgramsAndRaisesTheLinesInOrder) {
    auto channel = openChannel();
    EXPECT_EQ(calls.openedPath, L"\\\\.\\COM3");
    EXPECT_THAT(calls.log, ElementsAre("open", "getCommState", "setCommTimeouts", "setCommState",
                                       "purge rx", "SETDTR", "SETRTS"));
    // Reads return at once; a write is bounded.
    EXPECT_EQ(calls.timeouts.ReadIntervalTimeout, MAXDWORD);
    EXPECT_EQ(calls.timeouts.ReadTotalTimeoutConstant, 0u);
    // With the multiplier at 0 the bound does not grow with the length: a write of one byte and
    // one of a thousand both get 2000 ms.
    EXPECT_EQ(calls.timeouts.WriteTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(calls.timeouts.WriteTotalTimeoutConstant, 2000u);
}

// Every field of the line settings as written, whatever the driver held before.
TEST_F(WindowsSerial, TheLineSettingsAreWrittenFieldByField) {
    auto channel = openChannel();
    const DCB& line = calls.lineState;
    // Bit-fields, bytes and characters are widened to one type so that a single loop can compare
    // them and name the field that differs. The characters need a cast, since a char may be signed
    // and would narrow inside the braces.
    const struct {
        const char* field;
        unsigned long written;
        unsigned long wanted;
    } fields[] = {
        {"DCBlength", line.DCBlength, sizeof(DCB)},
        {"BaudRate", line.BaudRate, 9600},
        {"fBinary", line.fBinary, TRUE},
        {"fParity", line.fParity, FALSE},
        // No flow control of any kind, and nothing done to the bytes.
        {"fOutxCtsFlow", line.fOutxCtsFlow, FALSE},
        {"fOutxDsrFlow", line.fOutxDsrFlow, FALSE},
        {"fDtrControl", line.fDtrControl, DTR_CONTROL_ENABLE},
        {"fDsrSensitivity", line.fDsrSensitivity, FALSE},
        {"fTXContinueOnXoff", line.fTXContinueOnXoff, TRUE},
        {"fOutX", line.fOutX, FALSE},
        {"fInX", line.fInX, FALSE},
        {"fErrorChar", line.fErrorChar, FALSE},
        {"fNull", line.fNull, FALSE},
        {"fRtsControl", line.fRtsControl, RTS_CONTROL_ENABLE},
        {"fAbortOnError", line.fAbortOnError, FALSE},
        {"ByteSize", line.ByteSize, 8},
        {"Parity", line.Parity, NOPARITY},
        {"StopBits", line.StopBits, ONESTOPBIT},
        // SetCommState refuses equal XON and XOFF characters even with XON/XOFF off.
        {"XonChar", static_cast<unsigned long>(line.XonChar), 0x11},
        {"XoffChar", static_cast<unsigned long>(line.XoffChar), 0x13},
        {"ErrorChar", static_cast<unsigned long>(line.ErrorChar), 0},
        {"EofChar", static_cast<unsigned long>(line.EofChar), 0},
        {"EvtChar", static_cast<unsigned long>(line.EvtChar), 0},
    };
    for (const auto& f : fields) {
        EXPECT_EQ(f.written, f.wanted) << f.field;
    }
    // Limits a driver accepts: above zero, and far inside its input buffer.
    EXPECT_GT(line.XonLim, 0);
    EXPECT_GT(line.XoffLim, 0);
    EXPECT_LE(line.XonLim + line.XoffLim, 512);
}

TEST_F(WindowsSerial, TheOtherLineFormatsReachTheDriver) {
    const struct {
        const char* spec;
        DWORD speed;
        BYTE dataBits;
        BYTE parity;
        BYTE stopBits;
    } cases[] = {
        {"COM1:300,E,7,2,CD0,CS0,DS0,OP0", 300, 7, EVENPARITY, TWOSTOPBITS},
        {"COM1:19200,O,7,1,CD0,CS0,DS0,OP0", 19200, 7, ODDPARITY, ONESTOPBIT},
        {"COM1:110,N,5,1.5,CD0,CS0,DS0,OP0", 110, 5, NOPARITY, ONE5STOPBITS},
        {"COM1:1200,M,7,1,CD0,CS0,DS0,OP0", 1200, 7, MARKPARITY, ONESTOPBIT},
        {"COM1:2400,S,7,1,CD0,CS0,DS0,OP0", 2400, 7, SPACEPARITY, ONESTOPBIT},
    };
    for (const auto& c : cases) {
        FakeCommCalls fresh;
        WindowsSerialHost freshHost{fresh, fakeNames, fresh.portWait};
        auto channel = SerialChannel::open(freshHost, parsePortFields(c.spec));
        EXPECT_EQ(fresh.lineState.BaudRate, c.speed) << c.spec;
        EXPECT_EQ(fresh.lineState.ByteSize, c.dataBits) << c.spec;
        EXPECT_EQ(fresh.lineState.Parity, c.parity) << c.spec;
        EXPECT_EQ(fresh.lineState.StopBits, c.stopBits) << c.spec;
        EXPECT_EQ(fresh.lineState.fParity, c.parity != NOPARITY) << c.spec;
    }
}

TEST_F(WindowsSerial, TheSecondPortIsOpenedByItsOwnName) {
    // Port 2 takes the second configured name, whose prefix is passed on without being doubled.
    auto channel = openChannel("COM2:9600,N,8,1,CD0,CS0,DS0,OP0");
    EXPECT_EQ(calls.openedPath, L"\\\\.\\COM12");
}

// Each Windows error of each call on the way to a usable port, and the line the user reads
// for it after the end. Only the errors that mean it say the adapter went away.
TEST(WindowsSerialErrors, EachRefusalIsUnavailableWithItsOwnCauseAndItsNumber) {
    const struct {
        std::string call;
        DWORD error;
        std::string line;
    } cases[] = {
        {"open", ERROR_FILE_NOT_FOUND,
         "no such device (error 2); no serial ports found: check the cable, and that Device "
         "Manager shows the adapter under Ports (COM & LPT)"},
        {"open", ERROR_PATH_NOT_FOUND, "no such device (error 3); no serial ports found"},
        {"open", ERROR_INVALID_NAME, "no such device (error 123); no serial ports found"},
        {"open", ERROR_FILENAME_EXCED_RANGE,
         "the name is too long for a port (error 206); no serial ports found"},
        {"open", ERROR_ACCESS_DENIED, "in use by another program (error 5)"},
        {"open", ERROR_SHARING_VIOLATION, "in use by another program (error 32)"},
        {"open", ERROR_DEVICE_NOT_CONNECTED,
         "the device is not connected (error 1167); check the cable"},
        {"open", ERROR_DEVICE_REMOVED, "the adapter went away (error 1617)"},
        {"open", ERROR_GEN_FAILURE, "the system refused to open the port (error 31)"},
        {"open", ERROR_INVALID_PARAMETER, "the system refused to open the port (error 87)"},
        {"getCommState", ERROR_INVALID_FUNCTION, "not a serial port (error 1)"},
        {"getCommState", ERROR_INVALID_HANDLE, "not a serial port (error 6)"},
        {"getCommState", ERROR_BAD_COMMAND, "the adapter went away (error 22)"},
        {"getCommState", ERROR_ACCESS_DENIED, "the adapter went away (error 5)"},
        {"setCommTimeouts", ERROR_INVALID_PARAMETER,
         "the driver refused the port's timeouts (error 87)"},
        {"setCommTimeouts", ERROR_DEVICE_REMOVED, "the adapter went away (error 1617)"},
        {"setCommState", ERROR_INVALID_PARAMETER,
         "the driver refused the line settings (error 87)"},
        {"setCommState", ERROR_GEN_FAILURE, "the driver refused the line settings (error 31)"},
        {"setCommState", ERROR_OPERATION_ABORTED, "the adapter went away (error 995)"},
        {"setCommState", ERROR_DEVICE_NOT_CONNECTED, "the adapter went away (error 1167)"},
        {"escapeCommFunction", ERROR_BAD_COMMAND, "the adapter went away (error 22)"},
        {"escapeCommFunction", ERROR_DEVICE_REMOVED, "the adapter went away (error 1617)"},
    };
    for (const auto& c : cases) {
        const std::string what = c.call + " " + std::to_string(c.error);
        FakeCommCalls calls;
        WindowsSerialHost host{calls, fakeNames, calls.portWait};
        calls.scripted[c.call] = {c.error};
        const auto failed =
            failureRaisedBy([&] { SerialChannel::open(host, parsePortFields(portSpec)); });
        ASSERT_TRUE(failed && failed->port) << what;
        EXPECT_EQ(failed->number, error::deviceUnavailable) << what;
        EXPECT_FALSE(calls.handleOpen) << what;
        EXPECT_EQ(failed->port->hostError, c.error) << what;
        EXPECT_THAT(portDiagnosis(*failed->port, {}, windowsHostTexts()),
                    StartsWith("korvalin: COM3: " + c.line))
            << what;
    }
}

// A port that worked until its adapter was pulled out after the first byte: whichever call of
// the running port notices first (a write as WriteFile begins it or as it completes, the modem
// lines looked at before each byte, the output queue of the drain at the close), each answer
// drivers give for a device gone is the adapter gone, with its number, told once; the port's
// other answers keep their own meaning.
TEST(WindowsSerialErrors, APortThatDisappearsMidRunIsTheAdapterGoneWhicheverCallSeesIt) {
    struct Case {
        std::string call;
        DWORD error;
        std::optional<std::string> line;  // none: the port goes on
        bool gone = false;                // every call answers so from then on
    };
    std::vector<Case> cases;
    for (const char* call : {"write", "writeResult", "getCommModemStatus", "outputQueued"}) {
        for (const DWORD error :
             {ERROR_ACCESS_DENIED, ERROR_DEVICE_NOT_CONNECTED, ERROR_DEVICE_REMOVED,
              ERROR_BAD_COMMAND, ERROR_OPERATION_ABORTED, ERROR_GEN_FAILURE}) {
            cases.push_back(
                {call, error,
                 "korvalin: COM3: the adapter went away (error " + std::to_string(error) + ")\n",
                 true});
        }
    }
    cases.push_back({"write", ERROR_INVALID_PARAMETER,
                     "korvalin: COM3: the driver failed the write (error 87)\n"});
    // A virtual port that reports neither its lines nor its queue.
    cases.push_back({"getCommModemStatus", ERROR_NOT_SUPPORTED, std::nullopt});
    cases.push_back({"getCommModemStatus", ERROR_INVALID_FUNCTION, std::nullopt});
    cases.push_back({"outputQueued", ERROR_NOT_SUPPORTED, std::nullopt});
    for (const Case& c : cases) {
        const std::string what = c.call + " " + std::to_string(c.error);
        FakeCommCalls calls;
        WindowsSerialHost host{calls, fakeNames, calls.portWait};
        // DS500: DSR is looked at before each byte.
        auto channel =
            SerialChannel::open(host, parsePortFields("COM1:9600,N,8,1,CD0,CS0,DS500,OP0"));
        calls.scripted[c.call] = c.call == "outputQueued"
                                     ? std::deque<DWORD>{c.error}
                                     : std::deque<DWORD>{ERROR_SUCCESS, c.error};
        if (c.call == "writeResult") {
            calls.scripted["write"] = {ERROR_SUCCESS, ERROR_IO_PENDING};
        }
        if (c.gone) {
            calls.scripted["outputQueued"].assign(4, c.error);
        }
        calls.writable = {1};
        const auto failed = failureRaisedBy([&] {
            channel->write("AB");
            channel->close();
        });
        EXPECT_EQ(failureOf([&] { channel->close(); }), 0) << what;
        EXPECT_FALSE(calls.handleOpen) << what;
        EXPECT_FALSE(calls.inFlight) << what << ": a write left to the driver";
        if (!c.line) {
            EXPECT_FALSE(failed) << what;
            EXPECT_THAT(calls.sent, ElementsAre('A', 'B')) << what;
            continue;
        }
        ASSERT_TRUE(failed && failed->port) << what;
        EXPECT_EQ(failed->number, error::deviceUnavailable) << what;
        EXPECT_EQ(portDiagnosis(*failed->port, {}, windowsHostTexts()), *c.line) << what;
    }
    // Once the wait until sent has seen the bytes leave, an adapter pulled out before the close
    // loses nothing of them.
    FakeCommCalls calls;
    WindowsSerialHost host{calls, fakeNames, calls.portWait};
    auto channel = SerialChannel::open(host, parsePortFields(portSpec));
    channel->write("A");
    channel->waitUntilSent();
    calls.scripted["outputQueued"] = {ERROR_DEVICE_REMOVED};
    EXPECT_EQ(failureOf([&] { channel->close(); }), 0);
    EXPECT_FALSE(calls.handleOpen);
}

// The line settings raise DTR and RTS already: a driver that answers the modem functions in
// one of the ways that mean it has none is used as it is; one that refuses them otherwise is
// used too, and the user is told after the end.
TEST(WindowsSerialErrors, ModemFunctionsRefusedLeaveAUsablePort) {
    const struct {
        DWORD error;
        std::optional<std::string> note;
    } cases[] = {
        {ERROR_NOT_SUPPORTED, std::nullopt},
        {ERROR_INVALID_FUNCTION, std::nullopt},
        {ERROR_INVALID_PARAMETER, std::nullopt},
        {ERROR_GEN_FAILURE,
         "korvalin: COM3: the driver refused to raise DTR and RTS (error 31); the line settings "
         "raised them\n"},
        {ERROR_SEM_TIMEOUT,
         "korvalin: COM3: the driver refused to raise DTR and RTS (error 121); the line "
         "settings raised them\n"},
    };
    for (const auto& c : cases) {
        FakeCommCalls calls;
        WindowsSerialHost host{calls, fakeNames, calls.portWait};
        calls.scripted["escapeCommFunction"] = {c.error, c.error};
        calls.scripted["getCommModemStatus"] = {ERROR_NOT_SUPPORTED};
        auto channel =
            SerialChannel::open(host, parsePortFields("COM1:9600,N,8,1,CD0,CS0,DS500,OP500"));
        channel->write("A");
        EXPECT_THAT(calls.sent, ElementsAre('A')) << c.error;
        if (c.note) {
            ASSERT_TRUE(channel->note()) << c.error;
            EXPECT_EQ(portDiagnosis(*channel->note(), {}, windowsHostTexts()), *c.note);
        } else {
            EXPECT_EQ(channel->note(), std::nullopt) << c.error;
        }
    }
}

TEST_F(WindowsSerial, ALineStillDownAtTheOpenIsATimeout) {
    // CTS is up but DSR stays down, and the spec gives DSR 500 ms. The fake clock has to reach
    // that before the opening gives up, and the handle must be closed again.
    calls.modemStatus = MS_CTS_ON;
    EXPECT_EQ(failureOf([&] { openChannel("COM1:9600,N,8,1,CD0,CS0,DS500,OP500"); }),
              error::deviceTimeout);
    EXPECT_FALSE(calls.handleOpen);
    EXPECT_GE(calls.now, 500);
}

TEST_F(WindowsSerial, WritesGoOnWhileThePortTakesBytes) {
    auto channel = openChannel();
    calls.writable = {0};  // the first write times out with nothing taken
    const auto failed = failureRaisedBy([&] { channel->write("AB"); });
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->number, error::deviceTimeout);
    EXPECT_EQ(failed->port, (PortProblem{"COM3", PortCause::lineStopped, 0, "", ""}));

    FakeCommCalls partial;
    WindowsSerialHost partialHost{partial, fakeNames, partial.portWait};
    auto slow = SerialChannel::open(partialHost, parsePortFields(portSpec));
    slow->write("XYZ");
    EXPECT_THAT(partial.sent, ElementsAre('X', 'Y', 'Z'));
}

// A write that goes on is waited for in the program's one wait, up to the stall bound; one
// that the wait gives up on is cancelled and completed before its bytes go away, and what the
// stalled line still holds is discarded with the failure: the close after it neither waits
// for those bytes again nor tells the same failure twice.
TEST_F(WindowsSerial, AWriteThatGoesOnIsWaitedForInTheOneWait) {
    using Outcome = WindowsPortWait::Outcome;
    const struct {
        const char* what;
        std::deque<Outcome> outcomes;
        std::vector<std::uint8_t> sent;
        ErrorNumber failure;
        std::vector<std::string> log;
    } cases[] = {
        {"completes in time", {Outcome::ready}, {'A'}, 0, {}},
        {"moves nothing within the bound",
         {Outcome::timeout},
         {},
         error::deviceTimeout,
         {"cancel the write", "purge tx abort"}},
    };
    for (const auto& c : cases) {
        FakeCommCalls calls;
        WindowsSerialHost host{calls, fakeNames, calls.portWait};
        auto channel = SerialChannel::open(host, parsePortFields(portSpec));
        calls.log.clear();
        calls.portWait.timeouts.clear();
        calls.scripted["write"] = {ERROR_IO_PENDING};
        calls.portWait.outcomes = c.outcomes;
        calls.queued = {1, 1, 1};  // the line takes a moment for what the write moved
        EXPECT_EQ(failureOf([&] { channel->write("A"); }), c.failure) << c.what;
        EXPECT_EQ(calls.sent, c.sent) << c.what;
        EXPECT_EQ(calls.log, c.log) << c.what;
        EXPECT_THAT(calls.portWait.timeouts, ElementsAre(2000)) << c.what;
        EXPECT_FALSE(calls.inFlight) << c.what << ": a write left to the driver";
        // Three looks at the queue, and what the adapter may hold of the byte, when it left;
        // nothing when it was discarded.
        const long long closing = calls.now;
        EXPECT_EQ(failureOf([&] { channel->close(); }), 0) << c.what;
        EXPECT_EQ(calls.now - closing, c.failure == 0 ? 5 + 5 + 5 + 18 : 0) << c.what;
    }
}

// Closing the window while the line takes nothing ends the write at once, not at its bound:
// the write is cancelled and completed, and what it left queued is never sent.
TEST(WindowsSerialWrite, AClosedWindowEndsAStalledWriteAtOnce) {
    WindowsHostWait wait(systemWaitCalls());
    FakeCommCalls calls;
    WindowsSerialHost host{calls, fakeNames, wait};
    auto channel = SerialChannel::open(host, parsePortFields(portSpec));
    calls.log.clear();
    calls.scripted["write"] = {ERROR_IO_PENDING};
    calls.writesStall = true;
    std::thread closer([&] {
        EXPECT_EQ(WaitForSingleObject(calls.stalled, 10000), WAIT_OBJECT_0);
        wait.noteControl(CTRL_CLOSE_EVENT);
    });
    std::optional<TerminationReason> ended;
    try {
        channel->write("A");
    } catch (const TerminationRequested& requested) {
        ended = requested.reason;
    } catch (const OperationFailed&) {
        ADD_FAILURE() << "the write waited for its bound";
    }
    closer.join();
    EXPECT_EQ(ended, TerminationReason::hangUp);
    EXPECT_THAT(calls.log, ElementsAre("cancel the write", "purge tx"));
    EXPECT_THAT(calls.sent, IsEmpty());
    EXPECT_FALSE(calls.inFlight) << "a write left to the driver";
}

// An open given up may still return, and close what it opened, on its own thread: the fake's
// answers count once that thread has ended.
void awaitOpenGivenUp(const FakeCommCalls& calls) {
    // The opening thread may not have started yet when the open was given up.
    ASSERT_EQ(WaitForSingleObject(calls.openStarted, 10000), WAIT_OBJECT_0) << "never opened";
    EXPECT_EQ(WaitForSingleObject(calls.openingThread.load(), 10000), WAIT_OBJECT_0);
}

// A Bluetooth serial port connects inside CreateFileW: the open shows itself after a second,
// gives up after ten, and ends at once when the window is closed meanwhile.
TEST(WindowsSerialOpen, AnOpenIsBoundedAndGivenUpWhenTheProgramEnds) {
    using Outcome = WindowsPortWait::Outcome;
    const std::vector<std::string> notices{"Opening COM3: waiting for the device", ""};
    enum class End { opened, timedOut, terminated };
    const struct {
        const char* what;
        bool blocks;
        DWORD afterCancel;
        std::deque<Outcome> outcomes;
        End end;
        std::vector<std::string> notices;
        std::vector<DWORD> timeouts;
    } cases[] = {
        {"opens at once", false, 0, {}, End::opened, {}, {1000}},
        {"opens after a moment", false, 0, {Outcome::timeout}, End::opened, notices, {1000, 9000}},
        {"never opens",
         true,
         ERROR_OPERATION_ABORTED,
         {Outcome::timeout, Outcome::timeout},
         End::timedOut,
         notices,
         {1000, 9000}},
        {"opens just as it is given up",
         true,
         ERROR_SUCCESS,
         {Outcome::timeout, Outcome::timeout},
         End::timedOut,
         notices,
         {1000, 9000}},
        {"the window is closed at once",
         true,
         ERROR_OPERATION_ABORTED,
         {Outcome::ending},
         End::terminated,
         {},
         {1000}},
        {"the window is closed while the line shows",
         true,
         ERROR_OPERATION_ABORTED,
         {Outcome::timeout, Outcome::ending},
         End::terminated,
         notices,
         {1000, 9000}},
    };
    for (const auto& c : cases) {
        FakeCommCalls calls;
        calls.openBlocks = c.blocks;
        calls.openAfterCancel = c.afterCancel;
        calls.portWait.outcomes = c.outcomes;
        std::vector<std::string> shown;
        WindowsSerialHost host{calls, fakeNames, calls.portWait,
                               [] { return std::optional<long long>{}; },
                               [&shown](std::string_view line) { shown.emplace_back(line); }};
        std::optional<OperationFailed> failed;
        bool terminated = false;
        try {
            host.claimPort(1);
        } catch (const OperationFailed& failure) {
            failed = failure;
        } catch (const TerminationRequested& requested) {
            terminated = requested.reason == TerminationReason::hangUp;
        }
        awaitOpenGivenUp(calls);
        EXPECT_FALSE(calls.handleOpen) << c.what;
        EXPECT_EQ(shown, c.notices) << c.what;
        EXPECT_EQ(calls.portWait.timeouts, c.timeouts) << c.what;
        EXPECT_EQ(calls.opensCancelled, c.blocks ? 1 : 0) << c.what;
        EXPECT_EQ(terminated, c.end == End::terminated) << c.what;
        if (c.end != End::timedOut) {
            EXPECT_FALSE(failed) << c.what;
            continue;
        }
        ASSERT_TRUE(failed && failed->port) << c.what;
        EXPECT_EQ(failed->number, error::deviceUnavailable) << c.what;
        EXPECT_EQ(portDiagnosis(*failed->port, {}, windowsHostTexts()),
                  "korvalin: COM3: the port did not open in time; a Bluetooth serial port does "
                  "this while its device is off or out of range\n");
    }
}

// The close of the window, a log-off or a shutdown wakes the wait for the open: the open is
// cancelled at once, and the program ends as the event asks.
TEST(WindowsSerialOpen, TheWindowClosedOrTheSessionEndedEndsAnOpenThatHangs) {
    const struct {
        DWORD control;
        TerminationReason reason;
    } cases[] = {
        {CTRL_CLOSE_EVENT, TerminationReason::hangUp},
        {CTRL_LOGOFF_EVENT, TerminationReason::terminated},
        {CTRL_SHUTDOWN_EVENT, TerminationReason::terminated},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control);
        WindowsHostWait wait(systemWaitCalls());
        FakeCommCalls calls;
        calls.openBlocks = true;
        WindowsSerialHost host{calls, fakeNames, wait};
        std::thread closer([&] {
            EXPECT_EQ(WaitForSingleObject(calls.stalled, 10000), WAIT_OBJECT_0);
            wait.noteControl(c.control);
        });
        std::optional<TerminationReason> ended;
        try {
            host.claimPort(1);
        } catch (const TerminationRequested& requested) {
            ended = requested.reason;
        }
        closer.join();
        EXPECT_EQ(ended, c.reason);
        EXPECT_EQ(calls.opensCancelled, 1);
        awaitOpenGivenUp(calls);
    }
}

TEST_F(WindowsSerial, ClosingDrainsThenDropsTheLinesBeforeGivingThePortBack) {
    auto channel = openChannel();
    channel->write("A");
    calls.log.clear();
    calls.queued = {3, 1, 0};
    const long long start = calls.now;
    channel->close();
    EXPECT_THAT(calls.log, ElementsAre("CLRDTR", "CLRRTS", "purge rx", "close"));
    EXPECT_FALSE(calls.handleOpen);
    // Two polls of the queue, then what the adapter may still hold of the byte: 2 ms at 9600
    // and its own 16 ms.
    EXPECT_EQ(calls.now - start, 5 + 5 + 18);
    calls.log.clear();
    channel->close();
    EXPECT_THAT(calls.log, IsEmpty());
}

TEST_F(WindowsSerial, AStuckPortEndsTheDrainAtItsBoundDiscardsTheOutputAndTimesOut) {
    auto channel = openChannel();
    calls.log.clear();
    // Far more looks than the drain can use: at 5 ms each, 2000 ms takes about 400. With a short
    // list the queue would seem to empty and the test would miss the bound.
    calls.queued = std::deque<DWORD>(1000, 5);
    const long long start = calls.now;
    const auto failed = failureRaisedBy([&] { channel->close(); });
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->number, error::deviceTimeout);
    EXPECT_EQ(calls.now - start, 2000);
    // The transmit side is purged and aborted as well, unlike after a full drain, because bytes
    // are still queued. The lines are dropped and the handle closed although close() then raises
    // the timeout.
    EXPECT_THAT(calls.log, ElementsAre("CLRDTR", "CLRRTS", "purge rx tx abort", "close"));
    EXPECT_FALSE(calls.handleOpen);
    EXPECT_EQ(failed->port, (PortProblem{"COM3", PortCause::lineStopped, 0, "", ""}));
}

// The wait until sent drains as the close does and leaves the port open: once the queue is
// empty and the adapter may no longer hold what it took, the close has nothing to wait for.
// A queue that never empties fails as a line that stopped, its output discarded; an adapter
// gone before its queue said the bytes had left fails as gone, since they may not have. A port
// that does not report its queue is taken as having sent everything.
TEST_F(WindowsSerial, TheWaitUntilSentEndsWhenTheBytesHaveLeftOrTheLineStopped) {
    struct Case {
        const char* what;
        std::deque<DWORD> queued;
        std::deque<DWORD> answers;
        long long elapsedMs;
        ErrorNumber failure;
        std::vector<std::string> log;
        PortProblem problem{"COM3", PortCause::lineStopped, 0, "", ""};
    };
    const Case cases[] = {
        {"drains", {2, 1, 0}, {}, 5 + 5 + 19, 0, {}},
        {"no queue to ask", {}, {ERROR_NOT_SUPPORTED}, 0, 0, {}},
        {"adapter gone",
         {},
         {ERROR_DEVICE_REMOVED},
         0,
         error::deviceUnavailable,
         {},
         {"COM3", PortCause::adapterGone, 0, "", "", ERROR_DEVICE_REMOVED}},
        {"adapter gone after a look",
         {2},
         {ERROR_SUCCESS, ERROR_GEN_FAILURE},
         5,
         error::deviceUnavailable,
         {},
         {"COM3", PortCause::adapterGone, 0, "", "", ERROR_GEN_FAILURE}},
        {"stuck", std::deque<DWORD>(1000, 5), {}, 2000, error::deviceTimeout, {"purge tx abort"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeCommCalls calls;
        WindowsSerialHost host{calls, fakeNames, calls.portWait};
        auto channel = SerialChannel::open(host, parsePortFields(portSpec));
        channel->write("AB");
        calls.log.clear();
        calls.queued = c.queued;
        calls.scripted["outputQueued"] = c.answers;
        const long long start = calls.now;
        const auto failed = failureRaisedBy([&] { channel->waitUntilSent(); });
        EXPECT_EQ(failed ? failed->number : 0, c.failure);
        if (failed) {
            EXPECT_EQ(failed->port, c.problem);
        }
        EXPECT_EQ(calls.now - start, c.elapsedMs);
        EXPECT_EQ(calls.log, c.log);
        EXPECT_TRUE(calls.handleOpen);
        calls.queued.clear();
        const long long closing = calls.now;
        EXPECT_EQ(failureOf([&] { channel->close(); }), 0);
        EXPECT_EQ(calls.now, closing);
    }
}

// A closed window leaves a few seconds before Windows ends the process: the drain ends by the
// deadline it sets, and the bytes still waiting are given up as at the bound.
TEST_F(WindowsSerial, AHurriedEndDrainsOnlyUntilItsDeadline) {
    std::optional<long long> deadline;
    WindowsSerialHost hurried{calls, fakeNames, calls.portWait, [&] { return deadline; }};
    auto channel = SerialChannel::open(hurried, parsePortFields(portSpec));
    calls.queued = std::deque<DWORD>(1000, 5);
    deadline = calls.now + 300;
    const long long start = calls.now;
    EXPECT_EQ(failureOf([&] { channel->close(); }), error::deviceTimeout);
    EXPECT_EQ(calls.now - start, 300);
    EXPECT_FALSE(calls.handleOpen);
}

TEST_F(WindowsSerial, ModemFunctionsRefusedAtTheCloseStillGiveThePortBack) {
    auto channel = openChannel();
    // Both CLRDTR and CLRRTS are refused, and so is the look at the output queue. A failure raised
    // by close() would fail this test, so such a driver must neither stop the closing nor be
    // reported as an error.
    calls.scripted["escapeCommFunction"] = {ERROR_NOT_SUPPORTED, ERROR_NOT_SUPPORTED};
    calls.scripted["outputQueued"] = {ERROR_NOT_SUPPORTED};
    channel->close();
    EXPECT_FALSE(calls.handleOpen);
}

}  // namespace
}  // namespace korvalin
