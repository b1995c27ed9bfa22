#pragma once

#include <cstddef>

// The system's limits on threads and on address space, read without starting a
// thread (a few small files under /proc and /sys): where they plainly leave room,
// nothing need be tried.
namespace workers {

// Whether every limit that can refuse a thread leaves room for `threads` more:
// the user's process limit (RLIMIT_NPROC, where it applies), the pids.max of the
// process's control group and of each group above it, and the system's
// threads-max and pid_max. False where one of them has less than twice `threads`
// left, or cannot be read.
bool ThreadLimitsAmple(int threads);

// Whether the address-space limit (RLIMIT_AS) leaves at least twice `bytes`
// beyond what the process has mapped; true where there is no such limit.
bool AddressSpaceAmple(std::size_t bytes);

}  // namespace workers
