// What the user's texts say on Linux.
#pragma once

#include "platform/host_texts.h"

namespace korvalin {

const HostTexts& linuxHostTexts();

}  // namespace korvalin
