/*
 * Rewrites a table event into a builder so that its moves are triples, whichever form they came
 * in. Version 0 moves are copied. For other versions the range lists are fed run by run to a
 * `MoveRecorder`, which appends the triples to the builder's own move vectors.
 */
#include <tukxi_moveformutil.h>

#include <tukxi_moverecorder.h>

#include <tukt_tableevent.h>
#include <tukt_tableeventbuilder.h>

namespace tukxi {

void MoveFormUtil::appendMovesOfOrder(std::pmr::vector<tukt::IndexMove> *out,
                                      tukt::Span<tukt::IndexRange>       order,
                                      kyrma::Allocator *allocator)
{
    MoveRecorder recorder(out, allocator);
    for (const tukt::IndexRange &run : order) {
        if (run.count > 0) {
            recorder.recordMove(run.position, run.count);
        }
    }
}

void MoveFormUtil::toTripleForm(const tukt::TableEvent  &event,
                                tukt::TableEventBuilder *builder)
{
    // `event` must not refer to the lists of this same builder, since they are cleared and
    // refilled while the event is being read.
    builder->clear();
    builder->version = 0;
    builder->columnDeletes.assign(event.columnDeletes.begin(),
                                  event.columnDeletes.end());
    builder->columnInserts.assign(event.columnInserts.begin(),
                                  event.columnInserts.end());
    builder->rowDeletes.assign(event.rowDeletes.begin(), event.rowDeletes.end());
    builder->rowInserts.assign(event.rowInserts.begin(), event.rowInserts.end());
    builder->cellUpdates.assign(event.cellUpdates.begin(),
                                event.cellUpdates.end());
    // The version decides which move lists count: triples for 0, range lists otherwise.
    if (event.version == 0) {
        builder->columnMoves.assign(event.columnMoves.begin(),
                                    event.columnMoves.end());
        builder->rowMoves.assign(event.rowMoves.begin(), event.rowMoves.end());
        return;
    }
    // Columns and rows are ordered independently, so each call starts a recorder with nothing
    // placed.
    appendMovesOfOrder(&builder->columnMoves, event.columnMoveRanges,
            builder->allocator());
    appendMovesOfOrder(&builder->rowMoves, event.rowMoveRanges, builder->allocator());
}

void MoveFormUtil::toTripleForm(const tukt::TableEvent  &event,
                                tukt::TableEventBuilder *builder,
                                tukt::TableEvent        *converted)
{
    toTripleForm(event, builder);
    builder->event(converted);
}

}  // namespace tukxi
