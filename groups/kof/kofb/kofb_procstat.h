#ifndef INCLUDED_KOFB_PROCSTAT
#define INCLUDED_KOFB_PROCSTAT

// One reading of a process's resource figures from /proc: CPU times, start
// time, thread count, resident and virtual sizes, page faults, and its
// name.  The stat line's name field may hold any bytes a process chose
// (blanks and parentheses included): the fields after it are found from
// its last ')'.
//
// Thread safety: any thread.
//
//   kofb::ProcStat stat;
//   if (kofb::ProcStat::read(&stat, pid) == 0) { use(stat.d_userSeconds); }

#include <cstdint>
#include <string>
#include <string_view>

namespace kofb {

struct ProcStat {
    double        d_userSeconds   = 0;  // user CPU time
    double        d_systemSeconds = 0;  // kernel CPU time
    double        d_startSeconds  = 0;  // start, in seconds after boot
    std::int64_t  d_numThreads    = 0;
    std::uint64_t d_virtualBytes  = 0;
    std::uint64_t d_residentBytes = 0;
    std::uint64_t d_pageFaults    = 0;  // minor plus major

    // Fills `*result` from the text of /proc/<pid>/stat, with `ticksPerSecond`
    // clock ticks and pages of `pageSize` bytes.  0 on success; -1 for a
    // line of another form (nothing is changed then).
    static int parseStatLine(ProcStat        *result,
                             std::string_view line,
                             long             ticksPerSecond,
                             long             pageSize);

    // Reads /proc/<pid>/stat.  0 on success; -1 when the process does not
    // exist (any more) or the file cannot be read or parsed.
    static int read(ProcStat *result, int pid);

    // The process's name (/proc/<pid>/comm without its line end), cut at
    // its last '.' when it has one.  0 on success; -1 when it cannot be
    // read.
    static int readName(std::string *name, int pid);

    // Seconds since boot on the clock the start times count on.
    static double secondsSinceBoot();
};

}  // namespace kofb

#endif
