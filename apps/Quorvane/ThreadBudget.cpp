#include "ThreadBudget.h"

#include "Failure.h"

#include <OffscreenBuffer.h>
#include <ThreadLimits.h>
#include <Workers.h>

#include <QSemaphore>
#include <QString>
#include <QThreadPool>

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The stacks of the threads a run may hold at once: Qt's pool, our workers twice
// over (weights and drawing at once) and the background steps with the worker
// stack; the renderer's start and its buffer set-up, and the renderer's own
// threads, with the default one that code not ours gets.
std::vector<std::size_t> RunStacks(int processors, bool renders)
{
    std::vector<std::size_t> stacks(static_cast<std::size_t>(3 * processors + 2), workers::kWorkerStackBytes);
    if (renders)
        stacks.insert(stacks.end(), 3 + 2 * offscreen::RendererDrawingThreads(), 0);
    return stacks;
}

std::size_t StackBytes(const std::vector<std::size_t>& stacks)
{
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));  // each stack's guard
    const std::size_t defaultStack = workers::DefaultStackBytes();
    std::size_t bytes = 0;
    for (std::size_t stack : stacks)
        bytes += (stack > 0 ? stack : defaultStack) + page;
    return bytes;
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

// The system refuses a thread with EAGAIN whether threads or the memory for a
// stack ran out: the line says which.
[[noreturn]] void FailNoThread(bool memoryShort)
{
    Fail(QString("cannot start a thread for the image work: %1")
             .arg(memoryShort ? QString("not enough memory") : QString::fromLocal8Bit(std::strerror(EAGAIN))));
}

}  // namespace

ThreadBudget PlanThreads(int processors, bool renders)
{
    const std::vector<std::size_t> stacks = RunStacks(processors, renders);
    ThreadBudget budget;
    budget.wanted = static_cast<int>(stacks.size());
    bool memoryShort = false;
    if (!workers::ThreadLimitsAmple(budget.wanted)) {
        const workers::ThreadTrial trial = workers::TryThreads(stacks);
        budget.startable = trial.started;
        memoryShort = trial.memoryShort;
    } else if (!workers::AddressSpaceAmple(StackBytes(stacks))) {
        // Only memory can run short: the stacks are measured by mapping them, which
        // (unlike threads that end) leaves none of them behind.
        budget.startable = workers::StacksThatFit(stacks);
        memoryShort = true;
    } else {
        budget.startable = budget.wanted;
    }
    if (!budget.Scarce())
        return budget;
    if (budget.startable == 0)
        FailNoThread(memoryShort);
    // A setting of the user's own stays.
    setenv("LP_NUM_THREADS", "0", 0);
    if (!KeepOnePoolThread())
        FailNoThread(!workers::RoomForStack(workers::kWorkerStackBytes));
    return budget;
}
