// The Windows calls behind a COM port, gathered so a test can stand in for them.
#pragma once

#include <windows.h>

#include <string>

namespace korvalin {

// Each call returns ERROR_SUCCESS or the error GetLastError gave for it.
class CommCalls {
  public:
    virtual ~CommCalls() = default;
    // CreateFileW for reading and writing, shared with nobody: the claim on the port. Its
    // writes are overlapped, so that they are waited for in the program's one wait.
    virtual DWORD open(const std::wstring& path, HANDLE& handle) = 0;
    // CancelSynchronousIo: the open that `thread` is inside of gives up.
    virtual void cancelOpen(HANDLE thread) = 0;
    virtual DWORD close(HANDLE handle) = 0;
    virtual DWORD getCommState(HANDLE handle, DCB& state) = 0;
    virtual DWORD setCommState(HANDLE handle, const DCB& state) = 0;
    virtual DWORD setCommTimeouts(HANDLE handle, const COMMTIMEOUTS& timeouts) = 0;
    virtual DWORD purgeComm(HANDLE handle, DWORD flags) = 0;
    virtual DWORD escapeCommFunction(HANDLE handle, DWORD function) = 0;
    virtual DWORD getCommModemStatus(HANDLE handle, DWORD& status) = 0;
    // The bytes still waiting in the driver's output queue (ClearCommError).
    virtual DWORD outputQueued(HANDLE handle, DWORD& bytes) = 0;
    // WriteFile begun with `pending`, whose event is signalled once the write completes:
    // ERROR_IO_PENDING while it goes on. The bytes and `pending` belong to the write until
    // writeResult has returned.
    virtual DWORD beginWrite(HANDLE handle, const void* bytes, DWORD count,
                             OVERLAPPED& pending) = 0;
    // CancelIoEx of the write begun with `pending`.
    virtual void cancelWrite(HANDLE handle, OVERLAPPED& pending) = 0;
    // GetOverlappedResult, waiting until the write has completed or been cancelled: the bytes
    // it moved, and its error (ERROR_OPERATION_ABORTED once cancelled).
    virtual DWORD writeResult(HANDLE handle, OVERLAPPED& pending, DWORD& written) = 0;
    // Milliseconds on a clock that no step of the date and time moves.
    virtual long long monotonicMs() = 0;
    virtual void sleepMs(int ms) = 0;
};

CommCalls& systemCommCalls();

}  // namespace korvalin
