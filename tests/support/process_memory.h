// How much memory a process holds, for tests that check that nothing grows.
#pragma once

#include <sys/types.h>

namespace tavrix::test {

// The process's resident memory in KiB, from /proc; -1 when it cannot be read.
long ResidentKiB(pid_t pid);

}  // namespace tavrix::test
