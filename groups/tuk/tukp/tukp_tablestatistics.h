#ifndef INCLUDED_TUKP_TABLESTATISTICS
#define INCLUDED_TUKP_TABLESTATISTICS

// The counters every table keeps: how often it was read, written, visited
// and edited, how many events it received, how many transactions it ran and
// how much time it spent.  The data layer reports fourteen of them to
// scripts under the keys their names spell (the three value counters are
// kept but not reported).  Diagnostics only: nothing depends on them.
//
// The table implementations add to the public counters directly; every
// counter wraps as a signed 64-bit integer and nothing saturates (`add`).
// Stored tables count their own edits by call; views count the events they
// receive from their base with `addEvent`.
//
// Thread safety: the table's thread, without locks.
//
//   ++statistics.transactionCount;
//   statistics.addEvent(baseEvent);

#include <cstdint>

namespace tukt {
struct TableEvent;
}

namespace tukp {

struct TableStatistics {
    std::int64_t columnDeletesCount           = 0;
    std::int64_t columnMovesCount             = 0;
    std::int64_t columnInsertsCount           = 0;
    std::int64_t rowDeletesCount              = 0;
    std::int64_t rowMovesCount                = 0;
    std::int64_t rowInsertsCount              = 0;
    std::int64_t cellUpdatesCount             = 0;
    std::int64_t valuePtrCount                = 0;  // not reported
    std::int64_t getValueCount                = 0;  // not reported
    std::int64_t setValueCount                = 0;  // not reported
    std::int64_t visitCellValuesCount         = 0;
    std::int64_t windowsInCount               = 0;
    std::int64_t windowsOutCount              = 0;
    std::int64_t eventsCount                  = 0;
    std::int64_t transactionCount             = 0;
    std::int64_t totalProcessingTimeSelf      = 0;  // nanoseconds
    std::int64_t totalProcessingTimeObservers = 0;  // nanoseconds

    // Adds `amount` to `*counter`, wrapping past the 64-bit range.
    static void add(std::int64_t *counter, std::int64_t amount)
    {
        *counter = std::int64_t(std::uint64_t(*counter) + std::uint64_t(amount));
    }

    // Adds the sizes of the received `event`: one event; the counts of the
    // deletes and inserts; for range-encoded moves (version not 0) the
    // length of the moved span of the order (over the largest position +
    // count of its ranges), else the counts of the triple moves; and the
    // cells of every cell update (overlaps count twice).
    void addEvent(const tukt::TableEvent &event);
};

}  // namespace tukp

#endif
