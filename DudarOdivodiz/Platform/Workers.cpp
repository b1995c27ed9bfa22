#include "Workers.h"

#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

namespace workers {

namespace {

// A started thread runs `job` once.
struct Launch {
    std::function<void()> job;
};

void* RunLaunch(void* p)
{
    std::unique_ptr<Launch> launch(static_cast<Launch*>(p));
    launch->job();
    return nullptr;
}

// Starts `job` on a new thread with the given stack (0: the default); false when
// the system has no thread, or no memory for one, to give.
bool StartThread(pthread_t& thread, std::function<void()> job, std::size_t stackBytes)
{
    std::unique_ptr<Launch> launch;
    try {
        launch.reset(new Launch{std::move(job)});
    } catch (...) {
        return false;
    }
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return false;
    if (stackBytes > 0)
        pthread_attr_setstacksize(&attr, stackBytes);
    const bool started = pthread_create(&thread, &attr, RunLaunch, launch.get()) == 0;
    pthread_attr_destroy(&attr);
    if (started)
        launch.release();  // the thread owns it now
    return started;
}

// The threads of a trial wait here until all have been tried.
struct Gate {
    std::mutex lock;
    std::condition_variable opened;
    bool open = false;
};

void* WaitAtGate(void* p)
{
    Gate& gate = *static_cast<Gate*>(p);
    std::unique_lock<std::mutex> hold(gate.lock);
    gate.opened.wait(hold, [&] { return gate.open; });
    return nullptr;
}

bool StartAtGate(pthread_t& thread, Gate& gate, std::size_t stackBytes)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return false;
    if (stackBytes > 0)
        pthread_attr_setstacksize(&attr, stackBytes);
    const bool started = pthread_create(&thread, &attr, WaitAtGate, &gate) == 0;
    pthread_attr_destroy(&attr);
    return started;
}

// Runs `job`, keeping what it throws.
void Guarded(const std::function<void()>& job, std::exception_ptr& failure)
{
    try {
        job();
    } catch (...) {
        failure = std::current_exception();
    }
}

}  // namespace

int AvailableProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

std::size_t DefaultStackBytes()
{
    std::size_t bytes = 0;
    pthread_attr_t attr;
    if (pthread_getattr_default_np(&attr) == 0) {
        pthread_attr_getstacksize(&attr, &bytes);
        pthread_attr_destroy(&attr);
    }
    return bytes > 0 ? bytes : std::size_t(8) << 20;
}

namespace {

// A stack of `stackBytes` (0: the default) with its guard page, mapped as the
// thread library maps one: committed memory, so that a limit on commitments
// shows as well as one on address space. MAP_FAILED when it cannot be had.
std::pair<void*, std::size_t> MapStack(std::size_t stackBytes)
{
    const long page = sysconf(_SC_PAGESIZE);
    const std::size_t bytes = (stackBytes > 0 ? stackBytes : DefaultStackBytes()) + std::size_t(page > 0 ? page : 4096);
    return {mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0), bytes};
}

}  // namespace

bool RoomForStack(std::size_t stackBytes)
{
    const std::pair<void*, std::size_t> stack = MapStack(stackBytes);
    if (stack.first == MAP_FAILED)
        return false;
    munmap(stack.first, stack.second);
    return true;
}

int StacksThatFit(const std::vector<std::size_t>& stacks)
{
    std::vector<std::pair<void*, std::size_t>> held;
    try {
        held.reserve(stacks.size());
    } catch (const std::bad_alloc&) {
        return 0;
    }
    for (std::size_t stackBytes : stacks) {
        held.push_back(MapStack(stackBytes));
        if (held.back().first == MAP_FAILED) {
            held.pop_back();
            break;
        }
    }
    for (const std::pair<void*, std::size_t>& stack : held)
        munmap(stack.first, stack.second);
    return static_cast<int>(held.size());
}

ThreadTrial TryThreads(const std::vector<std::size_t>& stacks)
{
    ThreadTrial trial;
    const int before = LiveThreads();
    Gate gate;
    std::vector<pthread_t> threads;
    threads.reserve(stacks.size());
    for (std::size_t stackBytes : stacks) {
        pthread_t thread;
        if (!StartAtGate(thread, gate, stackBytes)) {
            // Asked while the others still hold their stacks.
            trial.memoryShort = !RoomForStack(stackBytes);
            break;
        }
        threads.push_back(thread);
    }
    {
        const std::lock_guard<std::mutex> hold(gate.lock);
        gate.open = true;
    }
    gate.opened.notify_all();
    for (pthread_t thread : threads)
        pthread_join(thread, nullptr);
    trial.started = static_cast<int>(threads.size());
    // A joined thread may still count against a process limit for a moment: where
    // threads were short, wait until the system has let them go.
    if (threads.size() < stacks.size()) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (LiveThreads() > before && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return trial;
}

int LiveThreads()
{
    int n = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks))
            n += entry->d_name[0] != '.';
        closedir(tasks);
    }
    return n;
}

void Run(int count, const std::function<void(int)>& body)
{
    if (count <= 0)
        return;
    // One slot per body, so that a failure reads the same whatever the timing.
    std::vector<std::exception_ptr> failures(static_cast<std::size_t>(count));
    std::vector<pthread_t> threads;
    threads.reserve(static_cast<std::size_t>(count - 1));
    for (int w = 1; w < count; ++w) {
        std::exception_ptr& failure = failures[static_cast<std::size_t>(w)];
        auto job = [&body, &failure, w] { Guarded([&] { body(w); }, failure); };
        pthread_t thread;
        if (StartThread(thread, job, kWorkerStackBytes))
            threads.push_back(thread);
        else
            job();  // no thread to be had: the calling thread does that share itself
    }
    Guarded([&] { body(0); }, failures[0]);
    for (pthread_t thread : threads)
        pthread_join(thread, nullptr);
    for (const std::exception_ptr& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
}

struct Background::State {
    std::exception_ptr failure;
    pthread_t thread;
    bool running = false;
};

Background::Background(std::function<void()> job, std::size_t stackBytes) : m_State(new State)
{
    State* state = m_State.get();
    auto guarded = [state, job = std::move(job)] { Guarded(job, state->failure); };
    state->running = StartThread(state->thread, guarded, stackBytes);
    if (!state->running)
        guarded();
}

Background::~Background()
{
    if (m_State->running)
        pthread_join(m_State->thread, nullptr);
}

void Background::Join()
{
    if (m_State->running) {
        pthread_join(m_State->thread, nullptr);
        m_State->running = false;
    }
    if (m_State->failure)
        std::rethrow_exception(std::exchange(m_State->failure, nullptr));
}

}  // namespace workers
