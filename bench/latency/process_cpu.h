// The processor time a running process has used, as the kernel counts it.
#pragma once

#include <sys/types.h>

#include <optional>

namespace tavrix::bench {

// User plus system time of the process in seconds (utime + stime of /proc/PID/stat); nothing
// when the process is gone or its record cannot be read.
std::optional<double> CpuSeconds(pid_t pid);
// The same summed over every process of the process group, for a program that forks a process
// per connection; nothing when none of them can be read.
std::optional<double> GroupCpuSeconds(pid_t group);

}  // namespace tavrix::bench
