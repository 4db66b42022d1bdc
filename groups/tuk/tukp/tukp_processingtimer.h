#ifndef INCLUDED_TUKP_PROCESSINGTIMER
#define INCLUDED_TUKP_PROCESSINGTIMER

// A scoped timer of a table's processing time: from its construction to
// its destruction, in nanoseconds of the high-resolution timer, added to
// the statistics' self time (kind `e_SELF`) or observers time (kind
// `e_OBSERVERS`); any other kind adds nothing.  It guards the unwinding
// path as well.  Given no statistics (a table whose instrumentation is
// off) it reads no clock and adds nothing: timing costs only where it is
// reported.
//
// Thread safety: the table's thread.
//
//   {
//       tukp::ProcessingTimer timer(tukp::ProcessingTimer::e_OBSERVERS,
//                                   timingStatistics());   // null: off
//       notifyObservers(event);
//   }

#include <cstdint>

namespace tukp {

struct TableStatistics;

class ProcessingTimer {
  public:
    enum Kind { e_SELF = 0, e_OBSERVERS = 1 };

    // Starts timing for the counter of `kind` of `*statistics`; nothing
    // when `statistics` is null.
    ProcessingTimer(int kind, TableStatistics *statistics)
    : d_kind(kind)
    , d_statistics_p(statistics)
    , d_start(statistics ? now() : 0)
    {
    }

    ProcessingTimer(const ProcessingTimer &)            = delete;
    ProcessingTimer &operator=(const ProcessingTimer &) = delete;

    // Adds the elapsed nanoseconds (when timing).
    ~ProcessingTimer()
    {
        if (d_statistics_p) {
            finish();
        }
    }

  private:
    static std::int64_t now();

    void finish();

    int              d_kind;
    TableStatistics *d_statistics_p;
    std::int64_t     d_start;
};

}  // namespace tukp

#endif
