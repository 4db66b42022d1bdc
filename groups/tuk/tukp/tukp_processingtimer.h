#ifndef INCLUDED_TUKP_PROCESSINGTIMER
#define INCLUDED_TUKP_PROCESSINGTIMER

// A scoped timer of a table's processing time: from its construction to
// its destruction, in nanoseconds of the high-resolution timer, added to
// the statistics' self time (kind `e_SELF`) or observers time (kind
// `e_OBSERVERS`); any other kind adds nothing.  It guards the unwinding
// path as well.
//
// Thread safety: the table's thread.
//
//   {
//       tukp::ProcessingTimer timer(tukp::ProcessingTimer::e_OBSERVERS,
//                                   &d_statistics);
//       notifyObservers(event);
//   }

#include <cstdint>

namespace tukp {

struct TableStatistics;

class ProcessingTimer {
  public:
    enum Kind { e_SELF = 0, e_OBSERVERS = 1 };

    // Starts timing for the counter of `kind` of `*statistics`.
    ProcessingTimer(int kind, TableStatistics *statistics);

    ProcessingTimer(const ProcessingTimer &)            = delete;
    ProcessingTimer &operator=(const ProcessingTimer &) = delete;

    // Adds the elapsed nanoseconds.
    ~ProcessingTimer();

  private:
    int              d_kind;
    TableStatistics *d_statistics_p;
    std::int64_t     d_start;
};

}  // namespace tukp

#endif
