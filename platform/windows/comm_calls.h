// The Windows calls behind a COM port, gathered so a test can stand in for them.
#pragma once

#include <windows.h>

#include <string>

namespace korvalin {

// Each call returns ERROR_SUCCESS or the error GetLastError gave for it.
class CommCalls {
  public:
    virtual ~CommCalls() = default;
    // CreateFileW for reading and writing, shared with nobody: the claim on the port.
    virtual DWORD open(const std::wstring& path, HANDLE& handle) = 0;
    virtual DWORD close(HANDLE handle) = 0;
    virtual DWORD getCommState(HANDLE handle, DCB& state) = 0;
    virtual DWORD setCommState(HANDLE handle, const DCB& state) = 0;
    virtual DWORD setCommTimeouts(HANDLE handle, const COMMTIMEOUTS& timeouts) = 0;
    virtual DWORD purgeComm(HANDLE handle, DWORD flags) = 0;
    virtual DWORD escapeCommFunction(HANDLE handle, DWORD function) = 0;
    virtual DWORD getCommModemStatus(HANDLE handle, DWORD& status) = 0;
    // The bytes still waiting in the driver's output queue (ClearCommError).
    virtual DWORD outputQueued(HANDLE handle, DWORD& bytes) = 0;
    virtual DWORD write(HANDLE handle, const void* bytes, DWORD count, DWORD& written) = 0;
    // Milliseconds on a clock that no step of the date and time moves.
    virtual long long monotonicMs() = 0;
    virtual void sleepMs(int ms) = 0;
};

CommCalls& systemCommCalls();

}  // namespace korvalin
