// Included first in every source of platform/posix/ when it is compiled with POSIX's and
// X/Open's names alone (KORVALIN_STRICT_POSIX). GCC 12's C++20 library calls two functions of
// glibc's that only _GNU_SOURCE declares; they are declared here for it, so that the strict
// build still refuses any such name in korvalin's own code.
#pragma once

#include <pthread.h>
#include <time.h>

extern "C" long syscall(long number, ...);
extern "C" int pthread_cond_clockwait(pthread_cond_t* condition, pthread_mutex_t* mutex,
                                      clockid_t clock, const struct timespec* until);
