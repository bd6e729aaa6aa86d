// The tests of the one wait, run with each POSIX host's means: the generic host's here, Linux's
// in unit/linux/.
#pragma once

#include <gtest/gtest.h>

#include "platform/posix/posix_host_wait.h"

namespace korvalin {

class PosixHostWaitCases : public testing::TestWithParam<WaitMeans (*)()> {};

}  // namespace korvalin
