/*
 * Carries out the WaitCalls interface with the real system calls, through one object shared by the
 * whole process. It holds no state; error texts come from the output calls, so both report in the
 * same words.
 */
#include "platform/windows/wait_calls.h"

#include "platform/windows/output_calls.h"

namespace korvalin {
namespace {

class SystemWaitCalls final : public WaitCalls {
  public:
    HANDLE createTimer(DWORD flags) override {
        return CreateWaitableTimerExW(nullptr, nullptr, flags, TIMER_MODIFY_STATE | SYNCHRONIZE);
    }
    void closeTimer(HANDLE timer) override { CloseHandle(timer); }
    bool setTimer(HANDLE timer, LONGLONG due) override {
        LARGE_INTEGER when{};
        when.QuadPart = due;
        // The period of 0 makes the timer fire once. A due value of -10,000 is 1 ms from now.
        return SetWaitableTimer(timer, &when, 0, nullptr, nullptr, FALSE);
    }
    DWORD waitForAny(const std::vector<HANDLE>& handles, DWORD timeoutMs) override {
        // FALSE asks for any one handle, not all. When several are signalled the lowest index is
        // returned, so their order in the vector is their priority.
        return WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                                      timeoutMs);
    }
    DWORD lastError() override { return GetLastError(); }
    std::string systemMessage(DWORD error) override {
        return systemOutputCalls().systemMessage(error);
    }
    long long monotonicMs() override { return static_cast<long long>(GetTickCount64()); }
};

}  // namespace

WaitCalls& systemWaitCalls() {
    static SystemWaitCalls calls;
    return calls;
}

}  // namespace korvalin
