#pragma once

#include <QSize>

// How many threads the tool may count on, found out before it starts any.
//
// Where threads run short (a process limit, a tight address space), work of our
// own falls back to the thread that asks for it, but the renderer and Qt's image
// scaling wait for helper threads that were never started. So the tool asks once,
// at the start, whether the system can give every thread a run may hold at once;
// if it cannot, the run is planned with few threads: the renderer rasterises on
// the thread that draws (the same pixels), Qt's scaling gets at most the threads
// there are, and the renderer is not started ahead of the scaling.
struct ThreadBudget {
    int wanted = 0;     // the most threads a run holds at once
    int startable = 0;  // how many of those could be started (at most `wanted`)

    bool Scarce() const { return startable < wanted; }
};

// Finds the process's budget by starting `wanted` threads with the system's
// default stack, all alive at once, and ending them again; where the budget is
// scarce, sets up the renderer and Qt's thread pool as above.
ThreadBudget PlanThreads(int processors);

// Ends the run with one line when a smooth scaling from `source` to `result`
// would need threads and the process's budget has none (Qt's scaling would wait
// for ever). Does nothing before PlanThreads.
void RequireScalingThreads(QSize source, QSize result);
