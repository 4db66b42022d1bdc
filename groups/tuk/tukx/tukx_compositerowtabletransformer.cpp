/*
 * Stacks the rows of several tables into one table and tells its observers how the stack changes.
 * Segments follow each other in list order; the first, the lead, supplies the column headers, and
 * the width is that of the widest segment, with null cells beside narrower ones. A source event is
 * stored in its segment by applyEvent(), and once no other segment awaits one, composeEvent()
 * merges the stored changes into a single event in composite coordinates. Appending, removing or
 * replacing segments first flushes held changes, so that offsets and row counts agree. Cell access
 * translates a composite row into a segment and a row of its table.
 */
#include <tukx_compositerowtabletransformer.h>

#include <tukxi_cellupdateutil.h>
#include <tukxi_indexmap.h>
#include <tukxi_listdiffutil.h>
#include <tukxi_moverecorder.h>
#include <tukxi_rowpermutation.h>

#include <tukp_cellwindow.h>
#include <tukp_instrumentor.h>
#include <tukp_instrumentorguard.h>
#include <tukp_processingtimer.h>
#include <tukp_tableerror.h>
#include <tukp_tablestatistics.h>
#include <tukp_tableutil.h>
#include <tukp_tablevaluevisitor.h>

#include <tukt_tableevent.h>
#include <tukt_tableeventutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>
#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace tukx {
namespace {

KIVL_LOG_SET_CATEGORY("tukx.CompositeRowTableTransformer");

// Appends the backward triples that produce the range-encoded order
// `order` (concatenated old ranges) to `*out`.
void appendOrderAsTriples(std::pmr::vector<tukt::IndexMove> *out,
                          tukt::Span<tukt::IndexRange>       order,
                          kyrma::Allocator                  *scratch)
{
    // An order such as {2, 2}, {0, 2} stands for the old indexes 2, 3, 0, 1. The ranges are fed to
    // the recorder in that sequence, because the sequence is what defines the new order.
    tukxi::MoveRecorder recorder(out, scratch);
    for (const tukt::IndexRange &range : order) {
        // An empty range names no index, so an order made of nothing else yields no triples.
        if (range.count > 0) {
            recorder.recordMove(range.position, range.count);
        }
    }
}

int sumOfCounts(tukt::Span<tukt::IndexRange> ranges)
{
    int sum = 0;
    for (const tukt::IndexRange &range : ranges) {
        sum += range.count;
    }
    return sum;
}


}  // namespace

// ---------------------------------------------------------------------------
// CompositeRowTableTransformer_Segment

CompositeRowTableTransformer_Segment::CompositeRowTableTransformer_Segment(
    std::shared_ptr<tukp::Table> table,
    int                          rowOffset,
    kyrma::Allocator            *basicAllocator)
: d_table(std::move(table))
, d_pending(false)
, d_rowOffset(rowOffset)
, d_builder(0, basicAllocator)
, d_mapping(basicAllocator)
, d_mappingActive(false)
, d_numColumns(d_table->numColumns())
, d_numRows(d_table->numRows())
, d_previousNumRows(d_numRows)
, d_isLead(false)
, d_startRows(d_numRows)
, d_startColumns(d_numColumns)
{
}

// Merges the event in d_builder into d_mapping and leaves the builder empty. When no mapping is
// active it starts from d_startRows and d_startColumns, the shape before the first held change,
// because the builder's event is expressed against that shape.
void CompositeRowTableTransformer_Segment::foldBuilder()
{
    if (!d_mappingActive) {
        d_mapping.reset(d_startRows, d_startColumns);
    }
    tukt::TableEvent held;
    d_builder.event(&held);
    d_mapping.applyColumnChanges(held);
    d_mapping.applyRowChanges(held);
    d_mapping.addCellUpdates(held);
    // The builder is emptied last, after the mapping has taken the columns, rows and cell updates
    // from its event.
    d_builder.clear();
    d_mappingActive = true;
}

// Stores one event of the segment's table. The builder holds the newest event alone: after a first
// event e1 the builder has e1; when e2 arrives, e1 is folded into the mapping and the builder has
// e2. currentEvent() then joins the two.
void CompositeRowTableTransformer_Segment::applyEvent(
    const tukt::TableEvent &event)
{
    // Kept because d_numColumns is overwritten below, while the start shape and the cell update at
    // the end need the old width.
    const int c0 = d_numColumns;
    if (!hasChanges()) {
        // The first change since the view last emitted: what its
        // observers saw of this segment.
        d_startRows    = d_numRows;
        d_startColumns = c0;
    }
    d_previousNumRows = d_numRows;
    // The counts come from the table, not from the event, so the table must already have its new
    // shape when the event arrives.
    d_numRows         = d_table->numRows();
    d_numColumns      = d_table->numColumns();
    if (!d_builder.isEmpty()) {
        foldBuilder();
    }

    kemma::LocalSequentialAllocator<1024> scratch(d_builder.allocator());
    d_builder.rowDeletes.assign(event.rowDeletes.begin(),
                                event.rowDeletes.end());
    d_builder.rowInserts.assign(event.rowInserts.begin(),
                                event.rowInserts.end());
    d_builder.rowMoves.clear();
    if (event.version == 0) {
        d_builder.rowMoves.assign(event.rowMoves.begin(), event.rowMoves.end());
    }
    else {
        // A range-encoded reorder becomes triples: the segments' changes
        // are composed in the triple encoding.
        appendOrderAsTriples(&d_builder.rowMoves, event.rowMoveRanges,
                             &scratch);
    }
    d_builder.setCellUpdates(event);

    if (!event.changesColumns()) {
        return;
    }
    // The moves are converted into scratch memory first, since their destination depends on
    // whether this segment is the lead.
    std::pmr::vector<tukt::IndexMove> columnMoves(&scratch);
    if (event.version == 0) {
        columnMoves.assign(event.columnMoves.begin(), event.columnMoves.end());
    }
    else {
        appendOrderAsTriples(&columnMoves, event.columnMoveRanges, &scratch);
    }
    // Tested on the converted moves, because a range-encoded order can consist of empty ranges and
    // then moves nothing.
    if (event.columnDeletes.empty() && event.columnInserts.empty()
        && columnMoves.empty()) {
        return;
    }
    // The lead's columns are the headers of the composite, so its changes stay column changes and
    // are translated later by composeColumnChanges().
    if (d_isLead) {
        d_builder.columnDeletes.assign(event.columnDeletes.begin(),
                                       event.columnDeletes.end());
        d_builder.columnMoves.assign(columnMoves.begin(), columnMoves.end());
        d_builder.columnInserts.assign(event.columnInserts.begin(),
                                       event.columnInserts.end());
        return;
    }
    // Another segment shows its columns under the lead's names: a change
    // of its columns is a change of its cells from the first touched one.
    tukt::TableEvent columns;
    columns.columnDeletes = event.columnDeletes;
    columns.columnInserts = event.columnInserts;
    columns.columnMoves   = columnMoves;
    const int d = tukt::TableEventUtil::smallestTouchedColumn(columns);
    // The wider of the old and new widths is used so that columns that disappeared are refreshed
    // too. If a 5-column table loses column 2, then d is 2 and w is 5, which marks columns 2 to 4.
    // composeEvent() later clips this to the composite width.
    const int w = std::max(c0, d_numColumns);
    if (d_numRows > 0 && w - d > 0) {
        d_builder.cellUpdates.push_back(
            tukt::CellRange{0, d_numRows, d, w - d});
    }
}

// Returns the net change since the last emission. An active mapping is written back into the
// builder and switched off, so repeated calls yield the same event; composeEvent() depends on
// this, as it asks for the event in several passes. A later applyEvent() can fold the merged event
// again, since the start shape is kept.
void CompositeRowTableTransformer_Segment::currentEvent(tukt::TableEvent *event)
{
    if (d_mappingActive) {
        foldBuilder();
        d_mapping.buildEvent(&d_builder);
        d_mappingActive = false;
    }
    d_builder.event(event);
}

void CompositeRowTableTransformer_Segment::clearChanges()
{
    d_builder.clear();
    d_mappingActive = false;
}

// ---------------------------------------------------------------------------
// CompositeRowTableTransformer

CompositeRowTableTransformer::CompositeRowTableTransformer(
    kyrma::Allocator *basicAllocator)
: TableTransformerPartialImp(basicAllocator)
, d_segments(allocator())
, d_paddingColumn(allocator())
, d_numColumns(0)
, d_tableUseCounts(allocator())
, d_headerCorrection(true)
{
    d_tableUseCounts.max_load_factor(1.0f);
}

// A table is released before its segment is destroyed, because the segment may hold the last
// reference and releaseTable() needs a live table to remove the observer from. No event is emitted
// here.
CompositeRowTableTransformer::~CompositeRowTableTransformer()
{
    for (Segment *segment : d_segments) {
        releaseTable(segment->d_table.get());
        destroySegment(segment);
    }
    d_segments.clear();
}

// The same table may appear in several segments. It is observed once, on its first use, so that
// one change does not arrive several times; processEvent() hands the event to each segment that
// shows the table.
void CompositeRowTableTransformer::registerTable(const TablePtr &table)
{
    int &count = d_tableUseCounts[table.get()];
    if (count == 0) {
        table->appendObserver(this);
    }
    ++count;
}

// Undoes one registerTable() call. With a table used by two segments, the first release lowers the
// count from 2 to 1 and keeps observing; the second removes the observer and the entry. An unknown
// table is ignored.
void CompositeRowTableTransformer::releaseTable(const tukp::Table *table)
{
    auto it = d_tableUseCounts.find(table);
    if (it == d_tableUseCounts.end()) {
        return;
    }
    if (--it->second == 0) {
        const_cast<tukp::Table *>(table)->removeObserver(this);
        d_tableUseCounts.erase(it);
    }
}

CompositeRowTableTransformer::Segment *
CompositeRowTableTransformer::newSegment(TablePtr table, int rowOffset)
{
    // The memory comes from this object's allocator, so a segment must be given back through
    // destroySegment() and not through delete. The segment's constructor reads the table's row and
    // column counts, which is why the table must not be null.
    void *block = allocator()->allocate(sizeof(Segment));
    try {
        return ::new (block) Segment(std::move(table), rowOffset, allocator());
    }
    catch (...) {
        // A throwing constructor leaves raw memory without an owner, so it is returned before the
        // exception travels on.
        allocator()->deallocate(block);
        throw;
    }
}

void CompositeRowTableTransformer::destroySegment(Segment *segment)
{
    segment->~Segment();
    allocator()->deallocate(segment);
}

// Must run after the segment list has changed: applyEvent() decides by this flag whether column
// changes remain column changes or become cell updates.
void CompositeRowTableTransformer::markLead()
{
    for (std::size_t i = 0; i < d_segments.size(); ++i) {
        d_segments[i]->d_isLead = i == 0;
    }
}

// Derives the offsets from the row counts: segments of 3, 0 and 4 rows start at 0, 3 and 3.
void CompositeRowTableTransformer::renumberOffsets()
{
    int offset = 0;
    for (Segment *segment : d_segments) {
        segment->d_rowOffset = offset;
        offset += segment->d_numRows;
    }
}

// Emits changes held while another table was still pending. Callers that alter the segment list
// need this first, because composeEvent() brings the offsets in line with the row counts and
// empties the segments' stored changes.
void CompositeRowTableTransformer::flushChanges()
{
    bool held = false;
    for (const Segment *segment : d_segments) {
        held = held || segment->hasChanges();
    }
    if (!held) {
        return;
    }
    kemma::LocalSequentialAllocator<4096> scratch(allocator());
    tukt::TableEventBuilder               builder(&scratch);
    composeEvent(&builder);
    tukt::TableEvent out;
    builder.event(&out);
    emitProcessEvent(out);
}

// ---- the segment list

void CompositeRowTableTransformer::appendSegment(
    kyrma::ManagedPtr<tukp::Table> table)
{
    if (!table) {
        return;
    }
    auto released = table.release();
    // The managed pointer's own deleter goes on to destroy the table, now when the last shared
    // reference ends. If creating the shared pointer throws, its constructor calls the deleter
    // itself, so the released table does not leak.
    const kyrma::ManagedPtrDeleter deleter = released.second;
    TablePtr                       shared(
        released.first,
        [deleter](tukp::Table *object) { deleter(object); },
        std::pmr::polymorphic_allocator<char>(allocator()));
    appendSegment(std::move(shared));
}

void CompositeRowTableTransformer::appendSegment(TablePtr table)
{
    if (!table) {
        return;
    }
    tukp::ProcessingTimer timer(tukp::ProcessingTimer::e_SELF,
                                timingStatistics());
    // Held changes go out before the new rows, so that numRows() below matches what the observers
    // know and is the right insert position.
    flushChanges();
    const int offset = numRows();
    registerTable(table);
    Segment *segment = newSegment(std::move(table), offset);
    d_segments.push_back(segment);
    markLead();

    // Appending a table of 4 rows and 5 columns to a composite of 10 rows and 3 columns reports
    // rowInserts {10, 4} and columnInserts {3, 2}. A table that is not wider adds no columns.
    tukt::TableEventBuilder builder(0, allocator());
    if (segment->d_numRows > 0) {
        builder.rowInserts.push_back(tukt::IndexRange{offset, segment->d_numRows});
    }
    if (d_numColumns < segment->d_numColumns) {
        builder.columnInserts.push_back(tukt::IndexRange{
            d_numColumns, segment->d_numColumns - d_numColumns});
        d_numColumns = segment->d_numColumns;
    }
    tukt::TableEvent event;
    builder.event(&event);
    // Emitted even when the new table adds neither rows nor columns, unlike in removeSegment(),
    // which stays silent on an empty change.
    emitProcessEvent(event);
}

// Removes one segment; an index outside the list is ignored. With d_headerCorrection the remaining
// tables go through setSegments(), which compares the old and new headers. Otherwise the change is
// built here from row and width differences alone.
void CompositeRowTableTransformer::removeSegment(int index)
{
    if (index < 0 || index >= numSegments()) {
        return;
    }
    tukp::ProcessingTimer timer(tukp::ProcessingTimer::e_SELF,
                                timingStatistics());
    flushChanges();
    if (d_headerCorrection) {
        // Holds shared references to the remaining tables, which keeps them alive while
        // setSegments() destroys the old segments.
        std::pmr::vector<TablePtr> rest(allocator());
        for (int i = 0; i < numSegments(); ++i) {
            if (i != index) {
                rest.push_back(d_segments[i]->d_table);
            }
        }
        setSegments(tukt::Span<TablePtr>(rest.data(), rest.size()));
        return;
    }

    Segment  *removed = d_segments[index];
    const int rows    = removed->d_numRows;
    const int offset  = removed->d_rowOffset;
    int       width   = 0;
    // One pass moves the later segments up by the removed rows and finds the widest remaining
    // segment. The removed segment's own values were copied before, since it is destroyed below.
    for (int i = 0; i < numSegments(); ++i) {
        if (i > index) {
            d_segments[i]->d_rowOffset -= rows;
        }
        if (i != index) {
            width = std::max(width, d_segments[i]->d_numColumns);
        }
    }
    // Read before the segment is destroyed, as that may end the table's life.
    const int removedColumns = removed->d_table->numColumns();
    releaseTable(removed->d_table.get());
    destroySegment(removed);
    d_segments.erase(d_segments.begin() + index);
    markLead();

    tukt::TableEventBuilder builder(0, allocator());
    if (rows > 0) {
        builder.rowDeletes.push_back(tukt::IndexRange{offset, rows});
    }
    if (d_segments.empty()) {
        if (removedColumns > 0) {
            builder.columnDeletes.push_back(tukt::IndexRange{0, removedColumns});
        }
    }
    else if (width < d_numColumns) {
        // If the composite had 5 columns and the widest remaining segment has 3, the last two go:
        // {3, 2}.
        builder.columnDeletes.push_back(
            tukt::IndexRange{width, d_numColumns - width});
    }
    d_numColumns = width;
    if (!builder.isEmpty()) {
        tukt::TableEvent event;
        builder.event(&event);
        emitProcessEvent(event);
    }
}

void CompositeRowTableTransformer::clear()
{
    tukp::ProcessingTimer timer(tukp::ProcessingTimer::e_SELF,
                                timingStatistics());
    // Both sizes are taken before the segments disappear, because the event must describe the
    // deletion of the old rows and columns.
    const int rows    = numRows();
    const int columns = d_numColumns;
    for (Segment *segment : d_segments) {
        releaseTable(segment->d_table.get());
        destroySegment(segment);
    }
    d_segments.clear();
    d_numColumns = 0;

    tukt::TableEventBuilder builder(0, allocator());
    if (rows > 0) {
        builder.rowDeletes.push_back(tukt::IndexRange{0, rows});
    }
    if (columns > 0) {
        builder.columnDeletes.push_back(tukt::IndexRange{0, columns});
    }
    tukt::TableEvent event;
    builder.event(&event);
    emitProcessEvent(event);
}

void CompositeRowTableTransformer::setSegments(tukt::Span<TablePtr> tables)
{
    // Replaces the whole list and reports the difference as moves, deletes and inserts where
    // tables or columns recur. The entries of `tables` must not be null, as they are dereferenced
    // without a check. The flush comes first because the comparison starts from the segments'
    // current offsets and counts.
    flushChanges();
    tukt::TableEventBuilder builder(0, allocator());
    kyrma::Allocator       *a = allocator();

    // Columns: the old ones against the new lead's and the padding.
    std::pmr::vector<tukxi::ListDiffUtil_TaggedColumn> oldColumns(a);
    // The old headers have to be collected here, while columnInfo() still answers from the old
    // lead.
    for (int c = 0; c < d_numColumns; ++c) {
        oldColumns.emplace_back(columnInfo(c), c, a);
    }
    int width = 0;
    for (const TablePtr &table : tables) {
        width = std::max(width, table->numColumns());
    }
    std::pmr::vector<tukxi::ListDiffUtil_TaggedColumn> newColumns(a);
    if (!tables.empty()) {
        // Columns past the new lead's own get the padding header up to the widest table, the same
        // rule columnInfo() follows.
        const int leadColumns = tables[0]->numColumns();
        for (int c = 0; c < width; ++c) {
            newColumns.emplace_back(
                c < leadColumns ? tables[0]->columnInfo(c) : d_paddingColumn, c,
                a);
        }
    }
    std::pmr::vector<tukxi::ListDiffUtil_Insert> columnInserts(a);
    tukxi::ListDiffUtil::diffColumns(
        &builder.columnDeletes, &builder.columnMoves, &columnInserts,
        tukt::Span<tukxi::ListDiffUtil_TaggedColumn>(oldColumns.data(),
                                                     oldColumns.size()),
        tukt::Span<tukxi::ListDiffUtil_TaggedColumn>(newColumns.data(),
                                                     newColumns.size()),
        a);
    for (const tukxi::ListDiffUtil_Insert &insert : columnInserts) {
        builder.columnInserts.push_back(
            tukt::IndexRange{insert.position, insert.count});
    }

    // Segments: the old tables against the new ones.
    std::pmr::vector<const tukp::Table *> oldTables(a), newTables(a);
    // Segments are matched by table address, so a table present in both lists counts as kept or
    // moved, not as deleted and inserted.
    for (const Segment *segment : d_segments) {
        oldTables.push_back(segment->d_table.get());
    }
    for (const TablePtr &table : tables) {
        newTables.push_back(table.get());
    }
    std::pmr::vector<tukt::IndexMove>            segmentMoves(a);
    std::pmr::vector<tukt::IndexRange>           segmentDeletes(a);
    std::pmr::vector<tukxi::ListDiffUtil_Insert> segmentInserts(a);
    tukxi::ListDiffUtil::diffTables(
        &segmentMoves, &segmentDeletes, &segmentInserts,
        tukt::Span<const tukp::Table *>(oldTables.data(), oldTables.size()),
        tukt::Span<const tukp::Table *>(newTables.data(), newTables.size()),
        a);

    // Tracks which old row ends up where. Segment deletes, moves and inserts are replayed on it as
    // row operations, and the final row changes are read from the result.
    tukxi::IndexMap rows(numRows(), a);
    for (const tukt::IndexRange &range : segmentDeletes) {
        const Segment *first = d_segments[range.position];
        const Segment *last  = d_segments[range.position + range.count - 1];
        // Adjacent deleted segments form one row range, from the first one's offset to the last
        // one's end. Segments without rows produce none.
        const int      end   = last->d_rowOffset + last->d_numRows;
        if (end > first->d_rowOffset) {
            builder.rowDeletes.push_back(
                tukt::IndexRange::fromBounds(first->d_rowOffset, end));
        }
    }
    rows.removeRanges(builder.rowDeletes);
    // The builder's list served as temporary storage; it is emptied so that the permutation can
    // write the final deletes into it.
    builder.rowDeletes.clear();

    // Drop the deleted segments, smallest position first.
    for (auto it = segmentDeletes.rbegin(); it != segmentDeletes.rend(); ++it) {
        for (int k = 0; k < it->count; ++k) {
            Segment *segment = d_segments[it->position + k];
            releaseTable(segment->d_table.get());
            destroySegment(segment);
            // The slot is set to null instead of being erased, so the positions of the other
            // deletes stay valid until the list is compacted below.
            d_segments[it->position + k] = nullptr;
        }
    }
    d_segments.erase(std::remove(d_segments.begin(), d_segments.end(), nullptr),
                     d_segments.end());

    // Sums the row counts in the current list order. The stored offsets cannot be used here, since
    // deletes and moves leave them outdated until renumberOffsets().
    auto rowsBefore = [this](int index) {
        int sum = 0;
        for (int i = 0; i < index; ++i) {
            sum += d_segments[i]->d_numRows;
        }
        return sum;
    };
    for (const tukt::IndexMove &move : segmentMoves) {
        int moved = 0;
        for (int i = move.position; i < move.position + move.count; ++i) {
            moved += d_segments[i]->d_numRows;
        }
        // Row positions are computed before the segments rotate, because they refer to the order
        // before this move. With segments of 2, 3, 1 and 4 rows, moving segment 1 to destination 4
        // moves 3 rows from row 2 to row 10.
        const int destination = rowsBefore(move.destination);
        const int source      = rowsBefore(move.position);
        if (moved != 0 && destination != source) {
            rows.move(tukt::IndexMove{destination, source, moved});
        }
        if (move.destination != move.position && move.count != 0) {
            auto first = d_segments.begin();
            if (move.destination < move.position) {
                std::rotate(first + move.destination, first + move.position,
                            first + move.position + move.count);
            }
            else {
                // A destination behind the block is counted with the block still in place. Moving
                // segment 1 of A, B, C, D to destination 4 gives A, C, D, B.
                std::rotate(first + move.position,
                            first + move.position + move.count,
                            first + move.destination);
            }
        }
    }
    // The insert positions below are read from the offsets, which must now match the new order of
    // the kept segments.
    renumberOffsets();

    for (const tukxi::ListDiffUtil_Insert &insert : segmentInserts) {
        int added = 0;
        for (int i = insert.firstIndex; i < insert.firstIndex + insert.count;
             ++i) {
            added += tables[i]->numRows();
        }
        if (added < 1) {
            continue;
        }
        // The new segments are not in d_segments yet, so insert.position counts kept segments, and
        // the rows go where the preceding one ends. At position 0 they go to the top.
        int position = 0;
        if (insert.position > 0) {
            const Segment *before = d_segments[insert.position - 1];
            position              = before->d_rowOffset + before->d_numRows;
        }
        builder.rowInserts.push_back(tukt::IndexRange{position, added});
    }
    rows.insertRanges(builder.rowInserts);
    builder.rowInserts.clear();

    tukxi::RowPermutation permutation(a);
    permutation.setMappingFromRanges(rows);
    permutation.addRowChanges(&builder);

    // Kept segments are rebuilt as well, so counts, offsets and stored changes start anew. The
    // caller's shared pointers keep the tables in `tables` alive in between.
    for (Segment *segment : d_segments) {
        releaseTable(segment->d_table.get());
        destroySegment(segment);
    }
    d_segments.clear();
    int offset = 0;
    for (const TablePtr &table : tables) {
        registerTable(table);
        Segment *segment = newSegment(table, offset);
        offset += segment->d_numRows;
        d_segments.push_back(segment);
    }
    markLead();
    // Set before the event goes out, so that observers who query the composite while handling it
    // see the new width.
    d_numColumns = width;

    if (!builder.isEmpty()) {
        tukt::TableEvent event;
        builder.event(&event);
        emitProcessEvent(event);
    }
}

// ---- the event translation

void CompositeRowTableTransformer::setEventPending(const tukp::Table *table)
{
    // Marks each segment that shows the table; processEvent() holds its output back while another
    // table's segment carries this mark.
    for (Segment *segment : d_segments) {
        if (segment->d_table.get() == table) {
            segment->d_pending = true;
        }
    }
    TableTransformerPartialImp::setEventPending(table);
}

void CompositeRowTableTransformer::processEvent(const tukp::Table      *table,
                                                const tukt::TableEvent &event)
{
    kemma::LocalSequentialAllocator<4096> scratch(allocator());
    ProcessEventScope processing(this, event);

    bool otherPending = false;
    // A table shown by several segments delivers one event, which is applied to each of them. The
    // same pass finds out whether a different table still owes its event.
    for (Segment *segment : d_segments) {
        if (segment->d_table.get() == table) {
            segment->applyEvent(event);
            segment->d_pending = false;
        }
        else if (segment->d_pending) {
            otherPending = true;
        }
    }
    // The changes stay stored in the segments until the last pending table reports, so that
    // observers receive one combined event.
    if (otherPending) {
        return;
    }
    setPending(false);
    tukt::TableEventBuilder builder(&scratch);
    composeEvent(&builder);
    // With a single segment the incoming event already fits the composite and is passed on as it
    // is. composeEvent() has to run all the same, because it also updates d_numColumns and clears
    // the stored changes.
    if (d_segments.size() == 1) {
        emitProcessEvent(event);
        return;
    }
    tukt::TableEvent out;
    builder.event(&out);
    emitProcessEvent(out);
}

// Merges the segments' stored changes into `out`, which callers pass in empty. On entry the
// segments' row counts are new but their offsets are still old; the delete and insert passes
// correct the offsets as they go, so the order of the passes matters.
void CompositeRowTableTransformer::composeEvent(tukt::TableEventBuilder *out)
{
    const int n     = numSegments();
    int       width = 0;
    tukt::TableEvent event;

    // Running from the last segment to the first keeps the delete positions in old composite rows:
    // a segment's offset is not lowered until the segments above it are handled.
    for (int i = n - 1; i >= 0; --i) {
        Segment *segment = d_segments[i];
        width            = std::max(width, segment->d_numColumns);
        segment->currentEvent(&event);
        int deleted = 0;
        for (const tukt::IndexRange &range : event.rowDeletes) {
            const tukt::IndexRange shifted =
                tukt::IndexRange::shifted(range, segment->d_rowOffset);
            deleted += range.count;
            // Deletes that touch across a segment border are joined. With segments of 3 and 4 rows
            // losing their rows 2 and 0, {3, 1} is written first; then {2, 1} ends at 3, and the
            // entry becomes {2, 2}.
            if (!out->rowDeletes.empty()
                && shifted.position + shifted.count
                       == out->rowDeletes.back().position) {
                out->rowDeletes.back().position = shifted.position;
                out->rowDeletes.back().count += shifted.count;
            }
            else {
                out->rowDeletes.push_back(shifted);
            }
        }
        for (int j = i + 1; j < n; ++j) {
            d_segments[j]->d_rowOffset -= deleted;
        }
    }
    // By now the offsets account for the deletes but not for the inserts, which is the state the
    // moves refer to. A segment's moves stay within its own rows.
    for (int i = 0; i < n; ++i) {
        Segment *segment = d_segments[i];
        segment->currentEvent(&event);
        for (const tukt::IndexMove &move : event.rowMoves) {
            out->rowMoves.push_back(
                tukt::IndexMove::shifted(move, segment->d_rowOffset));
        }
    }
    for (int i = n - 1; i >= 0; --i) {
        Segment *segment = d_segments[i];
        segment->currentEvent(&event);
        for (const tukt::IndexRange &range : event.rowInserts) {
            const tukt::IndexRange shifted =
                tukt::IndexRange::shifted(range, segment->d_rowOffset);
            // Rows added at the end of one segment and at the start of the next land on the same
            // position. For a first segment of 3 rows both are at 3, and one row from each gives
            // {3, 2}.
            if (!out->rowInserts.empty()
                && out->rowInserts.back().position == shifted.position) {
                out->rowInserts.back().count += shifted.count;
            }
            else {
                out->rowInserts.push_back(shifted);
            }
        }
        const int inserted = sumOfCounts(event.rowInserts);
        // Raising the later offsets after their own inserts were written keeps those positions
        // free of rows inserted further up. After this pass the offsets are final.
        for (int j = i + 1; j < n; ++j) {
            d_segments[j]->d_rowOffset += inserted;
        }
    }

    // Needs the final offsets for numRows() and the old width in d_numColumns, so it runs after
    // the row passes and before the width is stored.
    composeColumnChanges(out, width);

    bool appended = false;
    for (int i = n - 1; i >= 0; --i) {
        Segment *segment = d_segments[i];
        segment->currentEvent(&event);
        for (const tukt::CellRange &cells : event.cellUpdates) {
            if (cells.columnStart < width && cells.rowCount > 0
                && cells.columnCount > 0) {
                tukt::CellRange shifted = cells;
                // Cell updates refer to the table after the change, hence the final offsets.
                shifted.rowStart += segment->d_rowOffset;
                out->cellUpdates.push_back(shifted);
                appended = true;
            }
        }
    }
    // Cleared after the last call of currentEvent(), since the passes above read the stored
    // changes again and again.
    for (Segment *segment : d_segments) {
        segment->clearChanges();
    }
    for (tukt::CellRange &cells : out->cellUpdates) {
        if (cells.columnStart >= width) {
            cells.columnStart = 0;
            cells.columnCount = 0;
        }
        else if (std::int64_t(cells.columnStart) + cells.columnCount > width) {
            cells.columnCount = width - cells.columnStart;
        }
    }
    out->cellUpdates.erase(
        std::remove_if(out->cellUpdates.begin(), out->cellUpdates.end(),
                       [](const tukt::CellRange &cells) {
                           return cells.columnCount <= 0 || cells.rowCount <= 0;
                       }),
        out->cellUpdates.end());
    // Without appended updates the list holds at most the one rectangle from
    // composeColumnChanges(), which has nothing to be merged with.
    if (appended) {
        tukxi::CellUpdateUtil::normalize(&out->cellUpdates, allocator());
    }
    d_numColumns = width;
}

void CompositeRowTableTransformer::composeColumnChanges(
    tukt::TableEventBuilder *out,
    int                      width)
{
    if (d_segments.empty()) {
        return;
    }
    Segment         *lead = d_segments[0];
    tukt::TableEvent event;
    lead->currentEvent(&event);
    // The result -1 means the lead touched no column. If the width is unchanged as well, there is
    // nothing to report.
    const int b = tukt::TableEventUtil::smallestTouchedColumn(event);
    if (b == -1 && width == d_numColumns) {
        return;
    }
    // The other segments' values do not follow the lead's headers, so when headers shift from
    // column b on, the cells below the lead are marked changed from there to the right edge.
    if (b >= 0 && d_segments.size() >= 2) {
        const int rows    = numRows() - lead->d_numRows;
        const int columns = width - b;
        if (rows > 0 && columns > 0) {
            out->cellUpdates.push_back(
                tukt::CellRange{lead->d_numRows, rows, b, columns});
        }
    }
    kemma::LocalSequentialAllocator<1024> scratch(allocator());
    // Replays the lead's changes on a map of the old composite columns, so that padding columns
    // take part. With a lead of 3 columns above a 5-column segment, deleting the lead's column 1
    // leaves old columns 0, 2, 3, 4 plus a new one at the end.
    tukxi::IndexMap                       map(d_numColumns, &scratch);
    int                                   deleted = 0;
    for (const tukt::IndexRange &range : event.columnDeletes) {
        if (range.count > 0) {
            map.remove(range);
            deleted += range.count;
        }
    }
    if (deleted > 0) {
        // The other segments keep their width: the columns the lead lost
        // come back, new, at the end.
        map.insertNew(map.totalSize(), deleted);
    }
    for (const tukt::IndexMove &move : event.columnMoves) {
        map.move(move);
    }
    for (const tukt::IndexRange &range : event.columnInserts) {
        if (range.count > 0) {
            map.insertNew(range.position, range.count);
        }
    }
    const int size = map.totalSize();
    // Brings the map to the new width. If that lead gains a column instead, the map has 6 entries
    // while the width stays 5, so the last one is removed.
    if (width > size) {
        map.insertNew(size, width - size);
    }
    else if (width < size) {
        map.remove(tukt::IndexRange{width, size - width});
    }
    kemma::LocalSequentialAllocator<2048> permutationScratch(allocator());
    std::pmr::vector<int>                 indexes(&permutationScratch);
    map.toIndexes(&indexes);
    tukxi::RowPermutation permutation(&permutationScratch);
    permutation.setMapping(d_numColumns,
                           tukt::Span<int>(indexes.data(), indexes.size()));
    permutation.addDeletes(&out->columnDeletes);
    permutation.addMoves(&out->columnMoves);
    permutation.addInserts(&out->columnInserts);
}

// ---- the table protocol

int CompositeRowTableTransformer::locate(int *row) const
{
    // Turns a composite row into a row of the returned segment's table, changing *row in place.
    // With segments of 3 and 4 rows, row 5 becomes row 2 of segment 1. Segments without rows are
    // passed over. A negative row is returned unchanged with the first segment that has rows, or
    // reduced no further, so callers check the sign themselves.
    for (std::size_t i = 0; i < d_segments.size(); ++i) {
        if (*row < d_segments[i]->d_numRows) {
            return int(i);
        }
        *row -= d_segments[i]->d_numRows;
    }
    return -1;
}

bool CompositeRowTableTransformer::isInRange(int row, int column) const
{
    return row >= 0 && row < numRows() && column >= 0 && column < d_numColumns;
}

void CompositeRowTableTransformer::setValue(int                row,
                                            int                column,
                                            const kemd::Datum &value)
{
    tukp::TableStatistics::add(&tableStatistics().setValueCount, 1);
    const int index = locate(&row);
    // Writes outside the composite, or to a padding cell beside a narrower table, are dropped
    // without notice; setValueChecked() reports them.
    if (index < 0 || row < 0 || column < 0
        || column >= d_segments[index]->d_numColumns) {
        return;
    }
    d_segments[index]->d_table->setValue(row, column, value);
}

// Returns -1 for a cell outside the composite, leaving `error` untouched, and -2 for a padding
// cell that belongs to no table. Otherwise the result is that of the segment's table.
int CompositeRowTableTransformer::setValueChecked(tukp::TableError  *error,
                                                  int                row,
                                                  int                column,
                                                  const kemd::Datum &value)
{
    tukp::TableStatistics::add(&tableStatistics().setValueCount, 1);
    if (!isInRange(row, column)) {
        return -1;
    }
    // locate() changes its argument, so a copy is used; the message below needs the composite row.
    int       segmentRow = row;
    const int index      = locate(&segmentRow);
    const int n          = d_segments[index]->d_numColumns;
    if (column < n) {
        return d_segments[index]->d_table->setValueChecked(error, segmentRow,
                                                           column, value);
    }
    // For row 7, column 4 in segment 1 with 3 columns the text ends in "segment[1] and that table
    // has 3 columns!".
    if (error) {
        error->code  = -2;
        error->table = this;
        error->message.assign("Unable to set value at (");
        error->message += std::to_string(row);
        error->message += ", ";
        error->message += std::to_string(column);
        error->message += ") in this RowCompositeView, since this row "
                          "corresponds to segment[";
        error->message += std::to_string(index);
        error->message += "] and that table has ";
        error->message += std::to_string(n);
        error->message += n == 1 ? " column!" : " columns!";
    }
    return -2;
}

int CompositeRowTableTransformer::numRows() const
{
    if (d_segments.empty()) {
        return 0;
    }
    // Relies on the last segment's offset, which composeEvent() brings up to date after row
    // changes.
    return d_segments.back()->d_rowOffset + d_segments.back()->d_numRows;
}

int CompositeRowTableTransformer::numColumns() const
{
    return d_numColumns;
}

void CompositeRowTableTransformer::getValue(kemd::ManagedDatum *result,
                                            int                 row,
                                            int                 column) const
{
    tukp::TableStatistics::add(&tableStatistics().getValueCount, 1);
    // The value may live in the table or in this temporary buffer, so it is assigned to the result
    // before the buffer goes away.
    kemd::ManagedDatum buffer(result->allocator());
    result->assign(*valuePtr(&buffer, row, column));
}

int CompositeRowTableTransformer::getValueChecked(kemd::ManagedDatum *result,
                                                  int                 row,
                                                  int column) const
{
    return tukp::TableUtil::getValueIfInRange(
        *this, isInRange(row, column), result, row, column);
}

const kemd::Datum *CompositeRowTableTransformer::valuePtr(
    kemd::ManagedDatum *buffer,
    int                 row,
    int                 column) const
{
    tukp::TableStatistics::add(&tableStatistics().valuePtrCount, 1);
    const int index = locate(&row);
    // For a row outside the composite the buffer comes back as the caller passed it, without being
    // cleared.
    if (index < 0 || row < 0) {
        return &buffer->datum();
    }
    const Segment *segment = d_segments[index];
    if (column >= 0 && column < segment->d_numColumns) {
        return segment->d_table->valuePtr(buffer, row, column);
    }
    // A column outside this segment's table yields null, so the buffer's earlier content is
    // cleared first.
    buffer->clear();
    return &buffer->datum();
}

// Cuts the windows at segment borders, reports padding cells as null directly, and then passes
// each table its own pieces in one call. Padding cells are therefore visited before table cells,
// and the visitor has to place values by target position, not by order of arrival.
void CompositeRowTableTransformer::visitCellValues(
    tukp::TableValueVisitor     *visitor,
    tukt::Span<tukp::CellWindow> windows) const
{
    tukp::InstrumentorGuard scope(beginTranslatedCellVisit(windows.size()));
    tukp::TableStatistics  &statistics = tableStatistics();

    kemma::LocalSequentialAllocator<1024> scratch(allocator());
    typedef std::pmr::vector<tukp::CellWindow> Windows;
    std::pmr::vector<Windows>                  lists(&scratch);
    lists.resize(d_segments.size());  // each on the scratch allocator
    const kemd::Datum nil = kemd::Datum::createNull();
    for (const tukp::CellWindow &window : windows) {
        tukp::CellWindow rest = window;
        for (std::size_t i = 0; i < d_segments.size() && rest.rowCount > 0;
             ++i) {
            const Segment *segment = d_segments[i];
            // The window starts below this segment; its row is made relative to the next one.
            if (rest.row >= segment->d_numRows) {
                rest.row -= segment->d_numRows;
                continue;
            }
            const int taken = std::min(rest.rowCount, segment->d_numRows - rest.row);
            tukp::CellWindow part = rest;
            part.rowCount         = taken;
            // Number of the window's columns that the table really has. For 2 columns and a window
            // from column 1 with 3 columns it is 1, so two cells per row are null. The window's
            // column count must not be negative, because std::clamp needs ordered bounds.
            const int inside =
                std::clamp(segment->d_numColumns - part.column, 0,
                           part.columnCount);
            if (inside > 0) {
                tukp::CellWindow own = part;
                own.columnCount      = inside;
                lists[i].push_back(own);
            }
            for (int r = 0; r < taken; ++r) {
                for (int c = inside; c < part.columnCount; ++c) {
                    visitor->visit(part.targetRow + r, part.targetColumn + c,
                                   nil);
                }
            }
            // The rest of the window continues at row 0 of the next segment, with the target moved
            // down by the rows taken. Rows beyond the last segment are not visited.
            rest.targetRow += taken;
            rest.rowCount -= taken;
            rest.row = 0;
        }
    }
    for (std::size_t i = 0; i < d_segments.size(); ++i) {
        tukp::TableStatistics::add(&statistics.windowsOutCount,
                                   lists[i].size());
        d_segments[i]->d_table->visitCellValues(
            visitor, tukt::Span<tukp::CellWindow>(lists[i].data(),
                                                  lists[i].size()));
    }
}

const tukp::ColumnInfo &CompositeRowTableTransformer::columnInfo(int column) const
{
    // Headers come from the lead alone. Columns that exist because another segment is wider share
    // the padding header.
    if (d_segments.empty() || column >= d_segments[0]->d_numColumns) {
        return d_paddingColumn;
    }
    return d_segments[0]->d_table->columnInfo(column);
}

int CompositeRowTableTransformer::columnIndex(std::string_view name) const
{
    if (d_segments.empty()) {
        return -1;
    }
    const int index = d_segments[0]->d_table->columnIndex(name);
    // An empty name that the lead does not know finds the first padding column: with a lead of 3
    // columns in a composite of 5, the result is 3.
    if (index == -1 && name.empty()
        && d_segments[0]->d_numColumns < d_numColumns) {
        return d_segments[0]->d_numColumns;
    }
    return index;
}

}  // namespace tukx
