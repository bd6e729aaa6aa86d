#include "platform/key_wait.h"

namespace korvalin {
namespace {

// Long enough to see the prompt before the keys typed so far are thrown away.
constexpr double promptPause = 0.2;
constexpr double keyWaitSlice = 60.0;

}  // namespace

bool awaitFreshKey(HostWait& wait, Keyboard& keyboard,
                   const std::function<bool(HostWait::Wake)>& ends) {
    if (ends(wait.waitForEvent(promptPause, false))) {
        return false;
    }
    while (keyboard.keyWaiting()) {
        keyboard.takeKey();
    }
    while (!keyboard.keyWaiting()) {
        if (ends(wait.waitForEvent(keyWaitSlice, true))) {
            return false;
        }
    }
    return true;
}

}  // namespace korvalin
