#pragma once

// The orderly stop, shared by the library and the tool.
//
// A violated precondition or an impossible state writes one report on standard
// error and ends the process at once (no destructors, no core dump) with the
// fixed exit status kOrderlyStopStatus. The report reads
//   <file>:<line>: <routine>: precondition failed: <condition>
// for example "Quorvane:20: main: precondition failed: argc>=6".

// Exit status of every orderly stop; distinct from the triangulation's 1.
inline constexpr int kOrderlyStopStatus = 3;

// A place where the process may stop, named by what its report says: the
// condition text, the routine, the source file (without extension) and the line,
// exactly as they are to be reported.
struct StopSite {
    const char* condition;
    const char* routine;
    const char* file;
    int line;
};

// Writes the report (after flushing standard output) and ends the process.
[[noreturn]] void OrderlyStop(const StopSite& site);

// Stops at `site` unless `holds`.
inline void Require(bool holds, const StopSite& site)
{
    if (!holds)
        OrderlyStop(site);
}

// Ends the process with the orderly stop's status after a message that the caller
// has already written (used where the message itself is fixed, e.g. on standard output).
[[noreturn]] void StopWithoutReport();
