// The wait for a key pressed after a prompt appeared.
#pragma once

#include <functional>

#include "platform/host_wait.h"
#include "platform/keyboard.h"

namespace korvalin {

// Pauses so the prompt is seen, throws away the keys typed before it, then waits for a new
// one, which it leaves waiting. False when `ends` said a wake ends the wait first.
bool awaitFreshKey(HostWait& wait, Keyboard& keyboard,
                   const std::function<bool(HostWait::Wake)>& ends);

}  // namespace korvalin
