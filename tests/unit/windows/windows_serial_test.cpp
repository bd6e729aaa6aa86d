#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "app/port_messages.h"
#include "app/usage.h"
#include "base/errors.h"
#include "operation_failure.h"
#include "platform/windows/comm_calls.h"
#include "platform/windows/host_texts.h"
#include "platform/windows/serial_host.h"
#include "platform/windows/wide_text.h"
#include "serial/serial_channel.h"

namespace korvalin {
namespace {

using fakes::failureOf;
using fakes::failureRaisedBy;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::StartsWith;

constexpr const char* portSpec = "COM1:9600,N,8,1,CD0,CS0,DS0,OP0";
const auto fakeHandle = reinterpret_cast<HANDLE>(0x7f000070);
const SerialPortNames fakeNames{"COM3", "\\\\.\\COM12"};

// A COM port that does everything asked of it. Answers can be scripted per call; every call
// is logged.
struct FakeCommCalls final : CommCalls {
    DWORD next(const std::string& call) {
        auto& queue = scripted[call];
        if (queue.empty()) {
            return ERROR_SUCCESS;
        }
        const DWORD value = queue.front();
        queue.pop_front();
        return value;
    }
    DWORD logged(const std::string& what, const std::string& call) {
        log.push_back(what);
        return next(call);
    }

    DWORD open(const std::wstring& path, HANDLE& handle) override {
        openedPath = path;
        const DWORD error = logged("open", "open");
        handle = error == ERROR_SUCCESS ? fakeHandle : INVALID_HANDLE_VALUE;
        handleOpen = error == ERROR_SUCCESS;
        return error;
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
    DWORD write(HANDLE, const void* bytes, DWORD count, DWORD& written) override {
        const DWORD error = next("write");
        written = writable.empty() ? count : std::min(count, writable.front());
        if (!writable.empty()) {
            writable.pop_front();
        }
        if (error != ERROR_SUCCESS) {
            written = 0;
        }
        const auto* first = static_cast<const std::uint8_t*>(bytes);
        sent.insert(sent.end(), first, first + written);
        return error;
    }
    long long monotonicMs() override { return now; }
    void sleepMs(int ms) override { now += ms; }

    std::map<std::string, std::deque<DWORD>> scripted;
    std::vector<std::string> log;
    std::wstring openedPath;
    bool handleOpen = false;
    DCB driverState{};  // what the last program left
    DCB lineState{};
    COMMTIMEOUTS timeouts{};
    DWORD modemStatus = MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON;
    std::deque<DWORD> queued;    // the output queue's length at each look
    std::deque<DWORD> writable;  // how much each write takes; all when empty
    std::vector<std::uint8_t> sent;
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
    WindowsSerialHost host{calls, fakeNames};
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
        WindowsSerialHost host{calls, {c.typed, "COM2"}};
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
    WindowsSerialHost host{calls, {line.port, *com2}};
    const auto failed = failureRaisedBy([&] { host.claimPort(1); });
    EXPECT_EQ(calls.openedPath, L"\\\\.\\\u041F\u043E\u0440\u0442\u00E9");
    ASSERT_TRUE(failed && failed->port);
    EXPECT_EQ(wideFromUtf8(failed->port->device), L"\u041F\u043E\u0440\u0442\u00E9");
    failureOf([&] { host.claimPort(2); });
    EXPECT_EQ(calls.openedPath, L"\\\\.\\COM\u00FC");
}

TEST_F(WindowsSerial, OpeningClaimsProgramsAndRaisesTheLinesInOrder) {
    auto channel = openChannel();
    EXPECT_EQ(calls.openedPath, L"\\\\.\\COM3");
    EXPECT_THAT(calls.log, ElementsAre("open", "getCommState", "setCommTimeouts", "setCommState",
                                       "purge rx", "SETDTR", "SETRTS"));
    // Reads return at once; a write is bounded.
    EXPECT_EQ(calls.timeouts.ReadIntervalTimeout, MAXDWORD);
    EXPECT_EQ(calls.timeouts.ReadTotalTimeoutConstant, 0u);
    EXPECT_EQ(calls.timeouts.WriteTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(calls.timeouts.WriteTotalTimeoutConstant, 2000u);
}

// Every field of the line settings as written, whatever the driver held before.
TEST_F(WindowsSerial, TheLineSettingsAreWrittenFieldByField) {
    auto channel = openChannel();
    const DCB& line = calls.lineState;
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
        WindowsSerialHost freshHost{fresh, fakeNames};
        auto channel = SerialChannel::open(freshHost, parsePortFields(c.spec));
        EXPECT_EQ(fresh.lineState.BaudRate, c.speed) << c.spec;
        EXPECT_EQ(fresh.lineState.ByteSize, c.dataBits) << c.spec;
        EXPECT_EQ(fresh.lineState.Parity, c.parity) << c.spec;
        EXPECT_EQ(fresh.lineState.StopBits, c.stopBits) << c.spec;
        EXPECT_EQ(fresh.lineState.fParity, c.parity != NOPARITY) << c.spec;
    }
}

TEST_F(WindowsSerial, TheSecondPortIsOpenedByItsOwnName) {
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
        WindowsSerialHost host{calls, fakeNames};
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
// the running port notices first (a write, the modem lines looked at before each byte, the
// output queue of the drain at the close), each answer drivers give for a device gone is the
// adapter gone, with its number, told once; the port's other answers keep their own meaning.
TEST(WindowsSerialErrors, APortThatDisappearsMidRunIsTheAdapterGoneWhicheverCallSeesIt) {
    struct Case {
        std::string call;
        DWORD error;
        std::optional<std::string> line;  // none: the port goes on
        bool gone = false;                // every call answers so from then on
    };
    std::vector<Case> cases;
    for (const char* call : {"write", "getCommModemStatus", "outputQueued"}) {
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
        WindowsSerialHost host{calls, fakeNames};
        // DS500: DSR is looked at before each byte.
        auto channel =
            SerialChannel::open(host, parsePortFields("COM1:9600,N,8,1,CD0,CS0,DS500,OP0"));
        calls.scripted[c.call] = c.call == "outputQueued"
                                     ? std::deque<DWORD>{c.error}
                                     : std::deque<DWORD>{ERROR_SUCCESS, c.error};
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
    WindowsSerialHost host{calls, fakeNames};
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
        WindowsSerialHost host{calls, fakeNames};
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
    WindowsSerialHost partialHost{partial, fakeNames};
    auto slow = SerialChannel::open(partialHost, parsePortFields(portSpec));
    slow->write("XYZ");
    EXPECT_THAT(partial.sent, ElementsAre('X', 'Y', 'Z'));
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
    calls.queued = std::deque<DWORD>(1000, 5);
    const long long start = calls.now;
    const auto failed = failureRaisedBy([&] { channel->close(); });
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->number, error::deviceTimeout);
    EXPECT_EQ(calls.now - start, 2000);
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
        WindowsSerialHost host{calls, fakeNames};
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
    WindowsSerialHost hurried{calls, fakeNames, [&] { return deadline; }};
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
    calls.scripted["escapeCommFunction"] = {ERROR_NOT_SUPPORTED, ERROR_NOT_SUPPORTED};
    calls.scripted["outputQueued"] = {ERROR_NOT_SUPPORTED};
    channel->close();
    EXPECT_FALSE(calls.handleOpen);
}

}  // namespace
}  // namespace korvalin
