// Linux's answers for the POSIX serial port: the device numbers of its pseudo-terminals and
// consoles, /proc's lists of consoles, locks and programs, UUCP lock files in /run/lock, stick
// parity, RTS/CTS flow control and the 8250's line status.
#pragma once

#include "platform/posix/tty_rules.h"

namespace korvalin {

const TtyRules& linuxTtyRules();

}  // namespace korvalin
