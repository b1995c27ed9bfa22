/*
 * Ends the process at once with kOrderlyStopStatus in three ways, each flushing standard output
 * first so that earlier progress lines come out before any report on standard error.
 */
#include "OrderlyStop.h"

#include "StopSites.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

void OrderlyStop(const StopSite& site)
{
    // Lines already printed on standard output must come out before the report.
    std::cout.flush();
    std::fflush(stdout);
    std::fprintf(stderr, "%s:%d: %s: precondition failed: %s\n", site.file, site.line, site.routine, site.condition);
    std::fflush(stderr);
    // _Exit runs no destructors or atexit handlers and flushes no streams, hence the explicit
    // flushes above.
    std::_Exit(kOrderlyStopStatus);
}

void StopWithoutReport()
{
    std::cout.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(kOrderlyStopStatus);
}

void stopsites::StopWithLine(const LineStop& stop, int width, int height, const std::string& reason)
{
    std::cout.flush();
    std::fflush(stdout);
    // A non-empty reason follows a colon at the end of the line; an empty one adds nothing.
    std::fprintf(stderr, "MVCImage: %s %d x %d %s%s%s\n", stop.before, width, height, stop.after,
                 reason.empty() ? "" : ": ", reason.c_str());
    std::fflush(stderr);
    std::_Exit(kOrderlyStopStatus);
}
