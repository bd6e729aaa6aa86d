// What the user's texts say on Windows.
#pragma once

#include "platform/host_texts.h"

namespace korvalin {

const HostTexts& windowsHostTexts();

}  // namespace korvalin
