#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "operation_failure.h"
#include "platform/windows/comm_calls.h"
#include "platform/windows/serial_host.h"
#include "runtime/errors.h"
#include "serial/serial_channel.h"

namespace korvalin {
namespace {

using fakes::failureOf;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr const char* portSpec = "COM1:9600,N,8,1,CD0,CS0,DS0,OP0";
const auto fakeHandle = reinterpret_cast<HANDLE>(0x70);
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
        // A previous program's settings, each the opposite of what the line needs.
        calls.driverState.BaudRate = 115200;
        calls.driverState.ByteSize = 7;
        calls.driverState.Parity = EVENPARITY;
        calls.driverState.StopBits = TWOSTOPBITS;
        calls.driverState.fParity = TRUE;
        calls.driverState.fOutxCtsFlow = TRUE;
        calls.driverState.fOutxDsrFlow = TRUE;
        calls.driverState.fDtrControl = DTR_CONTROL_HANDSHAKE;
        calls.driverState.fDsrSensitivity = TRUE;
        calls.driverState.fTXContinueOnXoff = FALSE;
        calls.driverState.fOutX = TRUE;
        calls.driverState.fInX = TRUE;
        calls.driverState.fErrorChar = TRUE;
        calls.driverState.fNull = TRUE;
        calls.driverState.fRtsControl = RTS_CONTROL_HANDSHAKE;
        calls.driverState.fAbortOnError = TRUE;
    }
    std::unique_ptr<SerialChannel> openChannel(const char* spec = portSpec) {
        return SerialChannel::open(host, parsePortFields(spec));
    }
    FakeCommCalls calls;
    WindowsSerialHost host{calls, fakeNames};
};

TEST(ComDevicePath, NamesTheDeviceInTheFormThatOpensEveryPort) {
    EXPECT_EQ(comDevicePath("COM1"), L"\\\\.\\COM1");
    EXPECT_EQ(comDevicePath("com12"), L"\\\\.\\com12");
    EXPECT_EQ(comDevicePath("\\\\.\\COM3"), L"\\\\.\\COM3");
}

TEST_F(WindowsSerial, OpeningClaimsProgramsAndRaisesTheLinesInOrder) {
    auto channel = openChannel();
    EXPECT_EQ(calls.openedPath, L"\\\\.\\COM3");
    EXPECT_THAT(calls.log, ElementsAre("open", "getCommState", "setCommTimeouts", "getCommState",
                                       "setCommState", "purge rx", "SETDTR", "SETRTS"));
    const DCB& line = calls.lineState;
    EXPECT_EQ(line.BaudRate, 9600u);
    EXPECT_EQ(line.ByteSize, 8);
    EXPECT_EQ(line.Parity, NOPARITY);
    EXPECT_EQ(line.StopBits, ONESTOPBIT);
    EXPECT_TRUE(line.fBinary);
    EXPECT_FALSE(line.fParity);
    // No flow control of any kind, and nothing done to the bytes.
    EXPECT_FALSE(line.fOutxCtsFlow);
    EXPECT_FALSE(line.fOutxDsrFlow);
    EXPECT_FALSE(line.fDsrSensitivity);
    EXPECT_FALSE(line.fOutX);
    EXPECT_FALSE(line.fInX);
    EXPECT_TRUE(line.fTXContinueOnXoff);
    EXPECT_FALSE(line.fErrorChar);
    EXPECT_FALSE(line.fNull);
    EXPECT_FALSE(line.fAbortOnError);
    EXPECT_EQ(line.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
    EXPECT_EQ(line.fRtsControl, static_cast<DWORD>(RTS_CONTROL_ENABLE));
    // Reads return at once; a write is bounded.
    EXPECT_EQ(calls.timeouts.ReadIntervalTimeout, MAXDWORD);
    EXPECT_EQ(calls.timeouts.WriteTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(calls.timeouts.WriteTotalTimeoutConstant, 2000u);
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

// How Windows answers for each kind of port that cannot be used, and what the open makes of it.
TEST_F(WindowsSerial, APortThatCannotBeUsedIsUnavailableWithItsCauseAndLeftClosed) {
    const struct {
        const char* what;
        std::string call;
        DWORD error;
        PortCause cause;
    } cases[] = {
        {"no such port", "open", ERROR_FILE_NOT_FOUND, PortCause::noSuchDevice},
        {"no such device path", "open", ERROR_PATH_NOT_FOUND, PortCause::noSuchDevice},
        {"a name no device can have", "open", ERROR_INVALID_NAME, PortCause::noSuchDevice},
        {"held by another program", "open", ERROR_ACCESS_DENIED, PortCause::inUse},
        {"shared open refused", "open", ERROR_SHARING_VIOLATION, PortCause::inUse},
        {"an adapter unplugged while listed", "open", ERROR_DEVICE_NOT_CONNECTED,
         PortCause::adapterGone},
        {"not a serial port", "getCommState", ERROR_INVALID_FUNCTION, PortCause::notSerialPort},
        {"not a serial port (handle)", "getCommState", ERROR_INVALID_HANDLE,
         PortCause::notSerialPort},
        {"timeouts refused", "setCommTimeouts", ERROR_INVALID_PARAMETER, PortCause::notSerialPort},
        {"line settings refused", "setCommState", ERROR_INVALID_PARAMETER, PortCause::adapterGone},
        {"a gone USB adapter", "escapeCommFunction", ERROR_BAD_COMMAND, PortCause::adapterGone},
    };
    for (const auto& c : cases) {
        FakeCommCalls fresh;
        WindowsSerialHost freshHost{fresh, fakeNames};
        fresh.scripted[c.call] = {c.error};
        EXPECT_EQ(failureOf([&] { SerialChannel::open(freshHost, parsePortFields(portSpec)); }),
                  error::deviceUnavailable)
            << c.what;
        EXPECT_FALSE(fresh.handleOpen) << c.what;
        EXPECT_EQ(freshHost.problem(), (PortProblem{"COM3", c.cause, 0, "", ""})) << c.what;
    }
}

TEST_F(WindowsSerial, APortWithoutModemFunctionsIsUsedAsItIs) {
    calls.scripted["escapeCommFunction"] = {ERROR_NOT_SUPPORTED, ERROR_NOT_SUPPORTED};
    calls.scripted["getCommModemStatus"] = {ERROR_NOT_SUPPORTED};
    auto channel = openChannel("COM1:9600,N,8,1,CD0,CS0,DS500,OP500");
    channel->write("A");
    EXPECT_THAT(calls.sent, ElementsAre('A'));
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
    EXPECT_EQ(failureOf([&] { channel->write("AB"); }), error::deviceTimeout);
    EXPECT_EQ(host.problem(), (PortProblem{"COM3", PortCause::lineStopped, 0, "", ""}));

    FakeCommCalls partial;
    WindowsSerialHost partialHost{partial, fakeNames};
    auto slow = SerialChannel::open(partialHost, parsePortFields(portSpec));
    slow->write("XYZ");
    EXPECT_THAT(partial.sent, ElementsAre('X', 'Y', 'Z'));
}

TEST_F(WindowsSerial, AFailedWriteIsUnavailable) {
    auto channel = openChannel();
    calls.scripted["write"] = {ERROR_BAD_COMMAND};
    EXPECT_EQ(failureOf([&] { channel->write("A"); }), error::deviceUnavailable);
    EXPECT_EQ(host.problem(), (PortProblem{"COM3", PortCause::adapterGone, 0, "", ""}));
}

TEST_F(WindowsSerial, ClosingDrainsThenDropsTheLinesBeforeGivingThePortBack) {
    auto channel = openChannel();
    calls.log.clear();
    calls.queued = {3, 1, 0};
    const long long start = calls.now;
    channel->close();
    EXPECT_THAT(calls.log, ElementsAre("CLRDTR", "CLRRTS", "purge rx", "close"));
    EXPECT_FALSE(calls.handleOpen);
    // Two polls of the queue, then two character times at 9600 baud.
    EXPECT_EQ(calls.now - start, 5 + 5 + 3);
    calls.log.clear();
    channel->close();
    EXPECT_THAT(calls.log, IsEmpty());
}

TEST_F(WindowsSerial, AStuckPortEndsTheDrainAtItsBoundDiscardsTheOutputAndTimesOut) {
    auto channel = openChannel();
    calls.log.clear();
    calls.queued = std::deque<DWORD>(1000, 5);
    const long long start = calls.now;
    EXPECT_EQ(failureOf([&] { channel->close(); }), error::deviceTimeout);
    EXPECT_EQ(calls.now - start, 2000);
    EXPECT_THAT(calls.log, ElementsAre("CLRDTR", "CLRRTS", "purge rx tx abort", "close"));
    EXPECT_FALSE(calls.handleOpen);
    EXPECT_EQ(host.problem(), (PortProblem{"COM3", PortCause::lineStopped, 0, "", ""}));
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
