// Standard input when it is not the console: a pipe, a file or a device.
#pragma once

#include <windows.h>

#include <memory>

#include "platform/keyboard.h"

namespace korvalin {

// A thread of its own reads the handle, so readByte never waits and the wait has a handle to
// sleep on: a pipe cannot be waited for, and a read from it blocks.
class WindowsStandardInput final : public ByteInput {
  public:
    explicit WindowsStandardInput(HANDLE input);
    // The reading thread is left to the end of the process: a read cannot be taken back.
    ~WindowsStandardInput() override = default;
    Result readByte() override;
    // Signalled while a byte or the end of input waits.
    HANDLE readyEvent() const;

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace korvalin
