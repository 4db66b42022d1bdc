/*
 * Builds the event for a wholesale row replacement by copying the version and column parts of the
 * source event and pointing its row parts at the object's own two ranges.
 */
#include <tukxi_recoveryutil.h>

namespace tukxi {

RecoveryUtil::RowsReplaced::RowsReplaced(const tukt::TableEvent &event, int deleted, int inserted)
: d_deletes{0, deleted}
, d_inserts{0, inserted}
, d_event(event.version)
{
    d_event.columnDeletes    = event.columnDeletes;
    d_event.columnMoves      = event.columnMoves;
    d_event.columnMoveRanges = event.columnMoveRanges;
    d_event.columnInserts    = event.columnInserts;
    // The source's row parts are not copied, and a count of 0 leaves the span as constructed
    // instead of sending an empty range.
    if (deleted > 0) {
        d_event.rowDeletes = tukt::Span<tukt::IndexRange>(&d_deletes, 1);
    }
    if (inserted > 0) {
        d_event.rowInserts = tukt::Span<tukt::IndexRange>(&d_inserts, 1);
    }
}

}  // namespace tukxi
