#pragma once

#include <functional>

// Worker threads for the library's heavy loops, started and joined within one call.
namespace workers {

// The number of processors this process may run on (its affinity mask), at least 1.
int AvailableProcessors();

// Runs body(w) for w = 0 .. count - 1 at once, body(0) on the calling thread, the
// others on threads of their own, and returns when every one has returned: no
// thread is left running. The first exception thrown by a body is rethrown here.
void Run(int count, const std::function<void(int)>& body);

}  // namespace workers
