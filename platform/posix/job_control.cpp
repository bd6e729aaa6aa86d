/*
 * Compares process groups; a terminal where tcgetpgrp fails counts as foreground.
 */
#include "platform/posix/job_control.h"

#include <unistd.h>

namespace korvalin {

bool inTheForeground(int terminal) {
    const pid_t foreground = tcgetpgrp(terminal);
    return foreground < 0 || foreground == getpgrp();
}

}  // namespace korvalin
