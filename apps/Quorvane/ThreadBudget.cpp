#include "ThreadBudget.h"

#include "Failure.h"

#include <MVCImage.h>
#include <MVCStitchSteps.h>
#include <OffscreenBuffer.h>
#include <ThreadLimits.h>
#include <Workers.h>

#include <QSemaphore>
#include <QSize>
#include <QString>
#include <QThreadPool>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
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

// Starts the threads of Qt's pool now (up to its maximum), one by one while a
// stack still fits, and keeps them, the pool held to that many: where threads
// or the memory for their stacks are short, they may be gone by the time the
// image work asks the pool for one, and a pool task whose thread cannot be
// started is never run (whoever waits for it waits for ever). Returns how many
// started.
int KeepPoolThreads()
{
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setExpiryTimeout(-1);
    const int wanted = pool->maxThreadCount();
    // Held by the tasks too: a task may end after this function has returned.
    const auto arrived = std::make_shared<QSemaphore>();
    const auto leave = std::make_shared<QSemaphore>();
    int started = 0;
    // Each task stays until all have started, so that each needs a thread of its own.
    while (started < wanted && workers::RoomForStack(workers::kWorkerStackBytes)) {
        pool->start([arrived, leave] {
            arrived->release();
            leave->acquire();
        });
        if (!arrived->tryAcquire(1, 2000))
            break;
        ++started;
    }
    pool->setMaxThreadCount(std::max(started, 1));
    leave->release(wanted);
    return started;
}

// The process's address-space limit in bytes; 0 when it has none.
double AddressSpaceLimit()
{
    rlimit limit = {};
    return getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? static_cast<double>(limit.rlim_cur)
                                                                                : 0.0;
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
    if (!budget.Scarce()) {
        if (AddressSpaceLimited() && KeepPoolThreads() == 0)
            FailNoThread(!workers::RoomForStack(workers::kWorkerStackBytes));
        return budget;
    }
    if (budget.startable == 0)
        FailNoThread(memoryShort);
    // A setting of the user's own stays.
    setenv("LP_NUM_THREADS", "0", 0);
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    if (KeepPoolThreads() == 0)
        FailNoThread(!workers::RoomForStack(workers::kWorkerStackBytes));
    return budget;
}

bool AddressSpaceLimited()
{
    return AddressSpaceLimit() > 0;
}

void FitDrawingToAddressSpace(const MVCImage& stitch, QSize tile)
{
    const double room = AddressSpaceLimit();
    if (std::getenv("LP_NUM_THREADS") || room <= 0)
        return;
    const auto need = [&](std::size_t threads) {
        return mvcsteps::StitchAddressSpace(tile.width(), tile.height(), stitch.m_GridResolution,
                                            stitch.m_BoundaryResolution, threads);
    };
    const std::size_t threads = offscreen::RendererDrawingThreads();
    if (threads > 0 && need(threads) > room && need(0) <= room)
        setenv("LP_NUM_THREADS", "0", 0);
}
