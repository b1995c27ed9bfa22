#include "Workers.h"

#include <sched.h>

#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace workers {

int AvailableProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<int>(n) : 1;
}

void Run(int count, const std::function<void(int)>& body)
{
    std::mutex lock;
    std::exception_ptr failure;
    auto guarded = [&](int w) {
        try {
            body(w);
        } catch (...) {
            const std::lock_guard<std::mutex> hold(lock);
            if (!failure)
                failure = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(count > 1 ? static_cast<std::size_t>(count - 1) : 0);
    for (int w = 1; w < count; ++w) {
        try {
            threads.emplace_back(guarded, w);
        } catch (...) {
            // No thread to be had: the calling thread does that share itself.
            guarded(w);
        }
    }
    if (count > 0)
        guarded(0);
    for (std::thread& t : threads)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
}

}  // namespace workers
