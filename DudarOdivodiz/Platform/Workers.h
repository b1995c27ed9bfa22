#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

// Threads for the library's heavy loops and background steps, started and joined
// within one call. A thread that cannot be had is never an error: the work it
// would have done runs on the calling thread instead, with the same results.
namespace workers {

// The number of processors this process may run on (its affinity mask), at least 1.
int AvailableProcessors();

// The threads of this process, as the system counts them.
int LiveThreads();

// Stack of every worker thread: their loops keep their data on the heap, and a
// small stack leaves room for more threads in a tight address space.
constexpr std::size_t kWorkerStackBytes = std::size_t(1) << 20;

// The stack that a thread started without attributes gets (code that is not
// ours starts its threads so), as the thread library reports it.
std::size_t DefaultStackBytes();

// Whether a thread stack of `stackBytes` could be mapped now, tried as the
// thread library maps one and given back at once. The system refuses a thread
// with the same error whether a limit on threads or the memory for its stack ran
// out: this tells the two apart.
bool RoomForStack(std::size_t stackBytes);

// How many of `stacks` (their sizes in bytes; 0: the default) could be mapped at
// once, as the thread library maps stacks: a measure of the address space left
// for threads that leaves nothing behind (the stacks of threads that have ended
// stay with the thread library for reuse).
int StacksThatFit(const std::vector<std::size_t>& stacks);

// What starting threads showed: how many could be alive at once, and whether the
// first one refused lacked the memory for its stack.
struct ThreadTrial {
    int started = 0;
    bool memoryShort = false;
};

// Starts one thread for each of `stacks` (their sizes in bytes; 0: the default),
// all alive at once, stopping at the first refused, and ends them again.
ThreadTrial TryThreads(const std::vector<std::size_t>& stacks);

// Runs body(w) for w = 0 .. count - 1 at once, body(0) on the calling thread, the
// others on threads of their own (or on the calling thread, where none can be
// had), and returns when every one has returned: no thread is left running. What
// the lowest-numbered failing body threw is rethrown here.
void Run(int count, const std::function<void(int)>& body);

// One job on a thread of its own, started at once; the job runs on the calling
// thread, before the constructor returns, when no thread can be had. Exceptions
// the job throws are kept for Join. Always joined before the object goes.
class Background {
public:
    // `stackBytes` 0 is the system's default stack (for code that is not ours).
    explicit Background(std::function<void()> job, std::size_t stackBytes = kWorkerStackBytes);
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    // Waits for the job; rethrows what it threw.
    void Join();

private:
    struct State;
    std::unique_ptr<State> m_State;
};

}  // namespace workers
