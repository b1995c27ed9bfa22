#include "Workers.h"

#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <exception>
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
