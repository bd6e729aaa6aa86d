// The Windows calls a wait is made of, gathered so a test can stand in for them.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace korvalin {

class WaitCalls {
  public:
    virtual ~WaitCalls() = default;
    // CreateWaitableTimerExW with `flags`; null when the system refuses them.
    virtual HANDLE createTimer(DWORD flags) = 0;
    virtual void closeTimer(HANDLE timer) = 0;
    // SetWaitableTimer, once: `due` in 100-nanosecond units, negative for a time from now.
    virtual bool setTimer(HANDLE timer, LONGLONG due) = 0;
    // WaitForMultipleObjects for any one of `handles`: WAIT_OBJECT_0 + the index of the one
    // signalled, WAIT_TIMEOUT or WAIT_FAILED.
    virtual DWORD waitForAny(const std::vector<HANDLE>& handles, DWORD timeoutMs) = 0;
    virtual DWORD lastError() = 0;
    // What the system says an error number means.
    virtual std::string systemMessage(DWORD error) = 0;
    // Milliseconds on a clock that no step of the date and time moves: the port's own.
    virtual long long monotonicMs() = 0;
};

WaitCalls& systemWaitCalls();

}  // namespace korvalin
