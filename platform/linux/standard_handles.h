#pragma once

#include <optional>

#include "platform/terminal.h"

namespace korvalin {

// Whether standard input and output are terminals, as found at start-up.
struct StandardHandles {
    bool inputRedirected;
    bool outputRedirected;
};

StandardHandles standardHandlesAtStart();

// The size of the terminal the screen will be drawn on, before anything is drawn; none when
// there is no terminal.
std::optional<TerminalSize> terminalSizeAtStart(const StandardHandles& handles);

// The signal a write to a pipe without a reader would have raised.
int brokenPipeSignal();
bool isBrokenPipe(int errorCode);

}  // namespace korvalin
