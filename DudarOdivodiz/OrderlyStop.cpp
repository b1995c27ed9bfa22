#include "OrderlyStop.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

void OrderlyStop(const char* condition, const char* routine, const char* file, int line)
{
    // Lines already printed on standard output must come out before the report.
    std::cout.flush();
    std::fflush(stdout);
    std::fprintf(stderr, "%s:%d: %s: precondition failed: %s\n", file, line, routine, condition);
    std::fflush(stderr);
    std::_Exit(kOrderlyStopStatus);
}

void OrderlyStop(const StopSite& site)
{
    OrderlyStop(site.condition, site.routine, site.file, site.line);
}

void StopWithoutReport()
{
    std::cout.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(kOrderlyStopStatus);
}
