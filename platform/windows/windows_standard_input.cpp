/*
 * Turns blocking reads of a handle into a byte queue that can be polled. A detached thread appends
 * what it reads to the shared state and sets an event; readByte takes bytes off the front and
 * resets the event once nothing is left to report.
 */
#include "platform/windows/windows_standard_input.h"

#include <deque>
#include <mutex>
#include <thread>

namespace korvalin {

struct WindowsStandardInput::Shared {
    Shared() : ready(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Shared() { CloseHandle(ready); }

    std::mutex lock;
    std::deque<std::uint8_t> bytes;
    bool ended = false;
    HANDLE ready;  // manual reset: set while bytes or the end wait
};

WindowsStandardInput::WindowsStandardInput(HANDLE input) : shared_(std::make_shared<Shared>()) {
    // The lambda holds its own shared_ptr, so the queue and event outlive the object while the
    // thread is still blocked in a read.
    std::thread([shared = shared_, input] {
        std::uint8_t buffer[512];
        for (;;) {
            DWORD count = 0;
            const bool read = ReadFile(input, buffer, sizeof(buffer), &count, nullptr);
            // Taken only after ReadFile returns, so a blocked read never holds up readByte.
            const std::lock_guard guard(shared->lock);
            // A pipe whose writer has gone, or a file's end.
            if (!read || count == 0) {
                shared->ended = true;
                SetEvent(shared->ready);
                return;
            }
            shared->bytes.insert(shared->bytes.end(), buffer, buffer + count);
            SetEvent(shared->ready);
        }
    }).detach();
}

ByteInput::Result WindowsStandardInput::readByte() {
    const std::lock_guard guard(shared_->lock);
    if (shared_->bytes.empty()) {
        return {shared_->ended ? Status::end : Status::noneYet};
    }
    const std::uint8_t byte = shared_->bytes.front();
    shared_->bytes.pop_front();
    // After the end the event stays set, so a waiter still wakes to find Status::end.
    if (shared_->bytes.empty() && !shared_->ended) {
        ResetEvent(shared_->ready);
    }
    return {Status::byte, byte};
}

HANDLE WindowsStandardInput::readyEvent() const {
    return shared_->ready;
}

}  // namespace korvalin
