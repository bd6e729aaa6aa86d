/*
 * Carries out the serial port operations on the Windows API and hands back their outcomes as error
 * codes. A write is split in steps that share one OVERLAPPED: beginWrite starts it, cancelWrite
 * may ask it to stop, and writeResult waits for its end and gives the count. The object holds no
 * state of its own, so one instance serves every caller.
 */
#include "platform/windows/comm_calls.h"

namespace korvalin {
namespace {

DWORD result(BOOL succeeded) {
    // The last error is read straight after the call it belongs to; another Windows call in
    // between could replace it.
    return succeeded ? ERROR_SUCCESS : GetLastError();
}

class SystemCommCalls final : public CommCalls {
  public:
    DWORD open(const std::wstring& path, HANDLE& handle) override {
        handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, nullptr);
        return result(handle != INVALID_HANDLE_VALUE);
    }
    void cancelOpen(HANDLE thread) override { CancelSynchronousIo(thread); }
    DWORD close(HANDLE handle) override { return result(CloseHandle(handle)); }
    DWORD getCommState(HANDLE handle, DCB& state) override {
        state.DCBlength = sizeof(DCB);
        return result(GetCommState(handle, &state));
    }
    DWORD setCommState(HANDLE handle, const DCB& state) override {
        DCB copy = state;
        return result(SetCommState(handle, &copy));
    }
    DWORD setCommTimeouts(HANDLE handle, const COMMTIMEOUTS& timeouts) override {
        COMMTIMEOUTS copy = timeouts;
        return result(SetCommTimeouts(handle, &copy));
    }
    DWORD purgeComm(HANDLE handle, DWORD flags) override {
        return result(PurgeComm(handle, flags));
    }
    DWORD escapeCommFunction(HANDLE handle, DWORD function) override {
        return result(EscapeCommFunction(handle, function));
    }
    DWORD getCommModemStatus(HANDLE handle, DWORD& status) override {
        return result(GetCommModemStatus(handle, &status));
    }
    DWORD outputQueued(HANDLE handle, DWORD& bytes) override {
        DWORD errors = 0;
        COMSTAT status{};
        const DWORD error = result(ClearCommError(handle, &errors, &status));
        // When the call fails, status is still zeroed and bytes becomes 0, so an empty queue
        // counts only with ERROR_SUCCESS.
        bytes = status.cbOutQue;
        return error;
    }
    DWORD beginWrite(HANDLE handle, const void* bytes, DWORD count, OVERLAPPED& pending) override {
        // An overlapped write still under way makes WriteFile return FALSE, which is how
        // ERROR_IO_PENDING reaches the caller.
        return result(WriteFile(handle, bytes, count, nullptr, &pending));
    }
    void cancelWrite(HANDLE handle, OVERLAPPED& pending) override { CancelIoEx(handle, &pending); }
    DWORD writeResult(HANDLE handle, OVERLAPPED& pending, DWORD& written) override {
        written = 0;
        return result(GetOverlappedResult(handle, &pending, &written, TRUE));
    }
    long long monotonicMs() override { return static_cast<long long>(GetTickCount64()); }
    // ms must not be negative: -1 would turn into INFINITE.
    void sleepMs(int ms) override { Sleep(static_cast<DWORD>(ms)); }
};

}  // namespace

CommCalls& systemCommCalls() {
    static SystemCommCalls calls;
    return calls;
}

}  // namespace korvalin
