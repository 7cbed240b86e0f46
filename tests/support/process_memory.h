// How much memory a process holds, for tests that check that nothing grows.
#pragma once

#include <sys/types.h>

namespace tavrix::test {

// The process's resident memory in KiB, from /proc; -1 when it cannot be read.
long ResidentKiB(pid_t pid);

// Under AddressSanitizer freed memory waits in quarantine, so resident memory grows with every
// allocation and says nothing about what is held; the normal build checks it.
#ifdef __SANITIZE_ADDRESS__
inline constexpr bool kResidentMemoryTellsGrowth = false;
#else
inline constexpr bool kResidentMemoryTellsGrowth = true;
#endif

}  // namespace tavrix::test
