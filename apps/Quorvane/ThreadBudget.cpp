#include "ThreadBudget.h"

#include "Failure.h"

#include <Workers.h>

#include <QSemaphore>
#include <QString>
#include <QThreadPool>

#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The probe's threads wait here until all have been tried.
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

int StartableThreads(int wanted)
{
    const int before = workers::LiveThreads();
    Gate gate;
    std::vector<pthread_t> threads;
    threads.reserve(static_cast<std::size_t>(wanted));
    for (int i = 0; i < wanted; ++i) {
        pthread_t thread;
        if (pthread_create(&thread, nullptr, WaitAtGate, &gate) != 0)
            break;
        threads.push_back(thread);
    }
    {
        const std::lock_guard<std::mutex> hold(gate.lock);
        gate.open = true;
    }
    gate.opened.notify_all();
    for (pthread_t thread : threads)
        pthread_join(thread, nullptr);
    // A joined thread may still count against a process limit for a moment: where
    // threads are short, wait until the system has let them go.
    if (static_cast<int>(threads.size()) < wanted) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (workers::LiveThreads() > before && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return static_cast<int>(threads.size());
}

// Gives Qt's pool its one thread now, for good: a pool task whose thread cannot
// be started is never run, and whoever waits for it waits for ever. False when
// the thread did not start.
bool KeepOnePoolThread()
{
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setMaxThreadCount(1);
    pool->setExpiryTimeout(-1);
    QSemaphore ran;
    pool->start([&ran] { ran.release(); });
    return ran.tryAcquire(1, 2000);
}

[[noreturn]] void FailNoThread()
{
    Fail(QString("cannot start a thread for the image work: %1").arg(QString::fromLocal8Bit(std::strerror(EAGAIN))));
}

}  // namespace

ThreadBudget PlanThreads(int processors)
{
    ThreadBudget budget;
    // Qt's pool, our workers twice over (weights and drawing at once), the
    // renderer's threads and pools, and the background steps of a stitch.
    budget.wanted = 4 * processors + 8;
    budget.startable = StartableThreads(budget.wanted);
    if (!budget.Scarce())
        return budget;
    if (budget.startable == 0)
        FailNoThread();
    // A setting of the user's own stays.
    setenv("LP_NUM_THREADS", "0", 0);
    if (!KeepOnePoolThread())
        FailNoThread();
    return budget;
}
