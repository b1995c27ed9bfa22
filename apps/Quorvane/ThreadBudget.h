#pragma once

class MVCImage;
class QSize;

// How many threads the tool may count on, found out before it starts any.
//
// Where threads run short (a process limit, a tight address space), work of our
// own falls back to the thread that asks for it, but the renderer and Qt's image
// scaling and conversion wait for helper threads that were never started. So the
// tool asks once, at the start, whether the system can give every thread a run
// may hold at once. If it cannot, the run is planned with few threads: the
// renderer rasterises on the thread that draws (the same pixels), Qt's thread
// pool gets one thread, started at once and kept, and the renderer is not
// started ahead of the image work. Where not even one thread can be had, the
// run ends at once with one line, which names memory when that is what ran out.
struct ThreadBudget {
    int wanted = 0;     // the most threads a run holds at once
    int startable = 0;  // how many of those could be started (at most `wanted`)

    bool Scarce() const { return startable < wanted; }
};

// Finds the process's budget for a run on `processors`, with the renderer's
// threads when `renders`, and plans for it as above. Where the system's limits
// on threads and on address space plainly leave room for them all, that is the
// answer; otherwise they are started once, all alive at once, each with the stack
// its real counterpart gets, and ended again. Under an address-space limit,
// Qt's pool then starts its threads at once and keeps them (as many as fit), so
// that no pool task waits for a thread that memory no longer allows.
ThreadBudget PlanThreads(int processors, bool renders);

// Whether the process has an address-space limit (ulimit -v). Under one the
// renderer is not started ahead of the image work: whether it can have drawing
// threads of its own is known only with the tile's size.
bool AddressSpaceLimited();

// Where the address-space limit leaves room for `stitch`'s stitch of a `tile`
// only if the renderer draws on the stitch's own thread, has it do so
// (LP_NUM_THREADS=0: the same pixels, more slowly), unless the user set that
// variable. Called before the renderer's display is first set up.
void FitDrawingToAddressSpace(const MVCImage& stitch, QSize tile);
