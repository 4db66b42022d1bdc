/*
 * Computes the change event of a product view from the events of its two bases by arithmetic on
 * their range lists. translate() derives the row and column counts of each stage, then takes one
 * of three routes: a lone list of row deletes or inserts, or cell updates without row or column
 * changes, goes straight to the builder, and the rest goes through a tracker. On the tracker route
 * columns come first, then row deletes, moves, cell updates and inserts. Each stage is numbered as
 * the stages before it left the view, so the offsets and scales hold only in that order.
 */
#include <tukx_crossjoineventtranslator.h>

#include <tukxi_cellupdateutil.h>
#include <tukxi_moveformutil.h>
#include <tukxi_viewmapping.h>

#include <tukt_tableevent.h>
#include <tukt_tableeventbuilder.h>

#include <kemma_localsequentialallocator.h>
#include <kemma_sequentialallocator.h>

#include <algorithm>
#include <memory_resource>
#include <vector>

namespace tukx {
namespace {

// These vectors take a memory resource, so translate() can draw them from its scratch allocator
// and reuse one vector over several stages without giving up its capacity.
typedef std::pmr::vector<tukt::IndexRange> Ranges;
typedef std::pmr::vector<tukt::IndexMove>  Moves;
typedef std::pmr::vector<tukt::CellRange>  Cells;

// An empty list gives 0, so a side without deletes or inserts keeps the same count in all its
// stages.
int total(tukt::Span<tukt::IndexRange> ranges)
{
    int sum = 0;
    for (const tukt::IndexRange &range : ranges) {
        sum += range.count;
    }
    return sum;
}

// Position `position` after an event's row inserts, in the numbering
// before them: the inserted rows below it are taken off.  The inserts are
// listed from the highest position down, each counted before any insert,
// so walking them backwards meets the inserted blocks in ascending order.
int beforeInserts(int position, tukt::Span<tukt::IndexRange> inserts)
{
    // `shift` turns a listed position into one after the inserts. With inserts (4, 2) (1, 3) and
    // position 6, the block of 3 starts at 1 and counts fully; the next starts at 4 + 3 = 7, past
    // the position, so the result is 6 - 3 = 3.
    int below  = 0;
    int shift  = 0;
    for (std::size_t i = inserts.size(); i-- > 0;) {
        const int start = inserts[i].position + shift;
        if (start >= position) {
            break;
        }
        // A position inside an inserted block takes off only the part of the block below it, so
        // every position in the block maps to the row the block was inserted before.
        below += std::min(inserts[i].count, position - start);
        shift += inserts[i].count;
    }
    return position - below;
}

// A cell-update rectangle of an event, in the row numbering before the
// event's inserts; a row count of 0 when it covers inserted rows only.
tukt::CellRange beforeInserts(const tukt::CellRange         &rectangle,
                              tukt::Span<tukt::IndexRange>   inserts)
{
    // Both edges are mapped, and the count is their difference. With one row inserted at 1, rows
    // 0-2 become start 0 and end 2, so 2 rows; the inserted row alone maps both edges to 1 and
    // leaves a count of 0.
    const int start = beforeInserts(rectangle.rowStart, inserts);
    const int end   = beforeInserts(rectangle.rowStart + rectangle.rowCount,
                                    inserts);
    return tukt::CellRange{start, end - start, rectangle.columnStart,
                           rectangle.columnCount};
}

// Appends without clearing, so that a caller can collect one copy per block in the same list. The
// offset is added after scaling and is therefore in view rows or columns, not in base units.
void shiftedRanges(Ranges                      *out,
                   tukt::Span<tukt::IndexRange> ranges,
                   int                          offset,
                   int                          scale = 1)
{
    for (const tukt::IndexRange &range : ranges) {
        out->push_back(tukt::IndexRange{range.position * scale + offset,
                                        range.count * scale});
    }
}

// Replays a single stage on the tracker; a null list is left out of the event. translate() passes
// one list per call, because the next list is numbered after the effect of this one.
void applyColumns(tukxi::ViewMapping *tracker, const Ranges *deletes,
                  const Moves *moves, const Ranges *inserts)
{
    tukt::TableEvent stage(0);
    if (deletes) {
        stage.columnDeletes = *deletes;
    }
    if (moves) {
        stage.columnMoves = *moves;
    }
    if (inserts) {
        stage.columnInserts = *inserts;
    }
    tracker->applyColumnChanges(stage);
}

// The row counterpart of applyColumns(), with the same rule of one list per call. Moves have to be
// triples here, since rowMoveRanges is not filled.
void applyRows(tukxi::ViewMapping *tracker, const Ranges *deletes,
               const Moves *moves, const Ranges *inserts)
{
    tukt::TableEvent stage(0);
    if (deletes) {
        stage.rowDeletes = *deletes;
    }
    if (moves) {
        stage.rowMoves = *moves;
    }
    if (inserts) {
        stage.rowInserts = *inserts;
    }
    tracker->applyRowChanges(stage);
}

// Appends `range` to a delete or insert list (highest position first),
// joining it to the last one where the two meet: deleted rows that touch,
// or rows inserted at the same place (positions count the rows before).
void appendJoined(std::pmr::vector<tukt::IndexRange> *out,
                  const tukt::IndexRange             &range,
                  bool                                inserting)
{
    if (!out->empty()) {
        tukt::IndexRange &last = out->back();
        // Ranges arrive from the highest position down, so a delete meets the last one when it
        // ends where that one starts: (2, 1) after (3, 1) gives (2, 2). Inserts meet only at equal
        // positions, as positions do not count other inserted rows.
        const int meets = inserting ? range.position
                                    : range.position + range.count;
        if (last.position == meets) {
            last.position = range.position;
            last.count += range.count;
            return;
        }
    }
    out->push_back(range);
}

// Whether `event` changes nothing but, perhaps, its rows' deletes or
// inserts.
bool onlyRowDeletesOrInserts(const tukt::TableEvent &event)
{
    // An event without changes passes as well, which is how the unchanged side gets through. Both
    // move forms are tested because this runs before the conversion to triples.
    return !event.changesColumns() && event.rowMoves.empty()
           && event.rowMoveRanges.empty() && event.cellUpdates.empty();
}

// Whether `event` changes no rows and no columns.
bool changesOnlyCells(const tukt::TableEvent &event)
{
    return !event.changesColumns() && event.rowDeletes.empty()
           && event.rowMoves.empty() && event.rowMoveRanges.empty()
           && event.rowInserts.empty();
}

}  // namespace

// Works from list lengths alone, so it can size the scratch block before a vector is built. Moves
// count in whichever of the two forms is longer.
std::size_t
CrossJoinEventTranslator::largestVectorBytes(const tukt::TableEvent &left,
                                             const tukt::TableEvent &right,
                                             int leftRowsBefore)
{
    // Right deletes are copied into all the left's former rows, later right changes only into
    // those that survive its deletes, which are never more; one factor covers both. The minimum of
    // 1 keeps the product from vanishing for an empty left.
    const std::size_t copies = std::size_t(std::max(leftRowsBefore, 1));
    const std::size_t range  = sizeof(tukt::IndexRange);
    const std::size_t move   = sizeof(tukt::IndexMove);
    const std::size_t cell   = sizeof(tukt::CellRange);
    const std::size_t rightMoves =
        std::max(right.rowMoves.size(), right.rowMoveRanges.size());
    const std::size_t leftMoves =
        std::max(left.rowMoves.size(), left.rowMoveRanges.size());
    const std::size_t sizes[] = {
        right.columnDeletes.size() * range,
        right.columnInserts.size() * range,
        std::max(right.columnMoves.size(), right.columnMoveRanges.size())
            * move,
        right.rowDeletes.size() * range * copies,
        right.rowInserts.size() * range * copies,
        rightMoves * move * copies,
        right.cellUpdates.size() * cell * copies,
        left.rowDeletes.size() * range,
        left.rowInserts.size() * range,
        leftMoves * move,
        left.cellUpdates.size() * cell,
    };
    return *std::max_element(std::begin(sizes), std::end(sizes));
}

void CrossJoinEventTranslator::translate(tukt::TableEventBuilder *out,
                                         const tukt::TableEvent  &leftEvent,
                                         const tukt::TableEvent  &rightEvent,
                                         Size                     leftSize,
                                         Size                     rightSize,
                                         kyrma::Allocator *basicAllocator)
{
    // The sizes passed in are those after the events, and earlier ones are worked back from them:
    // suffix b is before the event, 1 is after the deletes but before the inserts. A left with 4
    // rows now, 2 deleted and 1 inserted, has Lb = 5 and L1 = 3.
    const int L  = leftSize.rows;
    const int Lc = leftSize.columns;
    const int R  = rightSize.rows;
    const int Rc = rightSize.columns;

    const int leftRowInserts  = total(leftEvent.rowInserts);
    const int rightRowInserts = total(rightEvent.rowInserts);
    const int Lb  = L + total(leftEvent.rowDeletes) - leftRowInserts;
    const int L1  = L - leftRowInserts;
    const int Rb  = R + total(rightEvent.rowDeletes) - rightRowInserts;
    const int R1  = R - rightRowInserts;
    const int Lcb = Lc + total(leftEvent.columnDeletes)
                    - total(leftEvent.columnInserts);
    const int Lc1 = Lc - total(leftEvent.columnInserts);
    const int Rcb = Rc + total(rightEvent.columnDeletes)
                    - total(rightEvent.columnInserts);

    // A lone list of right or left row deletes or inserts is its own view
    // list once replicated or scaled: no tracker needed.
    if (onlyRowDeletesOrInserts(leftEvent) && onlyRowDeletesOrInserts(rightEvent)
        && L1 > 0 && R1 > 0) {
        // Exactly one of the four lists may be filled. With two, the second would need the
        // numbering left by the first, so that case goes to the tracker; with none, the cell
        // update route below returns without adding anything.
        const bool lists[] = {!rightEvent.rowDeletes.empty(),
                              !rightEvent.rowInserts.empty(),
                              !leftEvent.rowDeletes.empty(),
                              !leftEvent.rowInserts.empty()};
        const int  count   = lists[0] + lists[1] + lists[2] + lists[3];
        if (count == 1) {
            std::pmr::vector<tukt::IndexRange> &to =
                lists[0] || lists[2] ? out->rowDeletes : out->rowInserts;
            if (lists[0] || lists[1]) {
                // One copy per block, from the last block down; a delete
                // counts blocks of the rows before (Rb), an insert of the
                // rows before the inserts (R1).
                const tukt::Span<tukt::IndexRange> ranges =
                    lists[0] ? rightEvent.rowDeletes : rightEvent.rowInserts;
                const int block = lists[0] ? Rb : R1;
                const int blocks = lists[0] ? Lb : L1;
                to.reserve(to.size() + ranges.size() * std::size_t(blocks));
                // Going from the last block down keeps the output in descending order, which
                // appendJoined() relies on. Deleting right row 1 of 3 under two left rows gives
                // (4, 1), then (1, 1).
                for (int k = blocks - 1; k >= 0; --k) {
                    for (const tukt::IndexRange &range : ranges) {
                        appendJoined(&to,
                                     tukt::IndexRange{range.position + k * block,
                                                      range.count},
                                     lists[1]);
                    }
                }
            }
            else {
                const tukt::Span<tukt::IndexRange> ranges =
                    lists[2] ? leftEvent.rowDeletes : leftEvent.rowInserts;
                // One left row is a whole block of right rows: a left insert (1, 1) with R = 3
                // becomes (3, 3).
                const int scale = lists[2] ? Rb : R;
                for (const tukt::IndexRange &range : ranges) {
                    appendJoined(&to,
                                 tukt::IndexRange{range.position * scale,
                                                  range.count * scale},
                                 lists[3]);
                }
            }
            return;
        }
    }

    // Cell updates of one side alone, with no row or column change: the
    // right's disjoint rectangles once per block, or the left's scaled to
    // whole blocks, are already sorted and disjoint.
    if (changesOnlyCells(leftEvent) && changesOnlyCells(rightEvent) && L > 0
        && R > 0
        && (leftEvent.cellUpdates.empty() || rightEvent.cellUpdates.empty())) {
        const bool               fromRight = !rightEvent.cellUpdates.empty();
        const tukt::TableEvent  &side      = fromRight ? rightEvent : leftEvent;
        kemma::LocalSequentialAllocator<4096> stack(basicAllocator);
        // Normalizing changes the list in place, so it works on a copy. Doing it once before
        // replication is enough, because copies in different blocks share no rows.
        Cells rectangles(side.cellUpdates.begin(), side.cellUpdates.end(),
                         &stack);
        tukxi::CellUpdateUtil::normalize(&rectangles, &stack);
        std::pmr::vector<tukt::CellRange> &to = out->cellUpdates;
        if (fromRight) {
            to.reserve(to.size() + rectangles.size() * std::size_t(L));
            for (int k = 0; k < L; ++k) {
                for (const tukt::CellRange &cell : rectangles) {
                    // Right columns start after the left's Lc columns, and block k starts at view
                    // row k * R.
                    to.push_back(tukt::CellRange{cell.rowStart + k * R,
                                                 cell.rowCount,
                                                 cell.columnStart + Lc,
                                                 cell.columnCount});
                }
            }
        }
        else {
            for (const tukt::CellRange &cell : rectangles) {
                to.push_back(tukt::CellRange{cell.rowStart * R, cell.rowCount * R,
                                             cell.columnStart, cell.columnCount});
            }
        }
        return;
    }

    // One block sized for the largest vector, so that a translation
    // normally allocates once; small ones stay in the stack buffer.
    kemma::LocalSequentialAllocator<4096> stack(basicAllocator);
    // The minimum of 64 covers events whose lists are all empty, where the computed size is 0.
    kemma::SequentialAllocator            scratch(
        std::max<std::size_t>(largestVectorBytes(leftEvent, rightEvent, Lb),
                              64),
        &stack);

    // Range-encoded moves as triples, through the one shared conversion.
    tukt::TableEvent        left  = leftEvent;
    tukt::TableEvent        right = rightEvent;
    tukt::TableEventBuilder leftTriples(0, &scratch);
    tukt::TableEventBuilder rightTriples(0, &scratch);
    // Version 0 is taken to mean that the moves are triples already. Below this point only `left`
    // and `right` are read, so the stages need not handle move ranges.
    if (left.version != 0) {
        tukxi::MoveFormUtil::toTripleForm(leftEvent, &leftTriples);
        leftTriples.event(&left);
    }
    if (right.version != 0) {
        tukxi::MoveFormUtil::toTripleForm(rightEvent, &rightTriples);
        rightTriples.event(&right);
    }

    tukxi::ViewMapping tracker(&scratch);
    // The tracker starts with the view's size before both events. View row counts are int
    // products, so rows of left times rows of right must fit in an int.
    tracker.reset(Lb * Rb, Lcb + Rcb);
    Ranges ranges(&scratch);
    Moves  moves(&scratch);

    // 1-3. Columns: the right base's sit behind the left's.
    if (!right.columnDeletes.empty()) {
        ranges.clear();
        // The left's deletes have not been applied yet, so the right's columns still start at Lcb.
        // Applying the left's first would make this offset wrong.
        shiftedRanges(&ranges, right.columnDeletes, Lcb);
        applyColumns(&tracker, &ranges, nullptr, nullptr);
    }
    if (!left.columnDeletes.empty()) {
        ranges.assign(left.columnDeletes.begin(), left.columnDeletes.end());
        applyColumns(&tracker, &ranges, nullptr, nullptr);
    }
    if (!right.columnMoves.empty()) {
        moves.clear();
        for (const tukt::IndexMove &move : right.columnMoves) {
            // Both sides' column deletes are done and no insert is, so the right's columns now
            // start at Lc1.
            moves.push_back(tukt::IndexMove::shifted(move, Lc1));
        }
        applyColumns(&tracker, nullptr, &moves, nullptr);
    }
    if (!left.columnMoves.empty()) {
        moves.assign(left.columnMoves.begin(), left.columnMoves.end());
        applyColumns(&tracker, nullptr, &moves, nullptr);
    }
    if (!right.columnInserts.empty()) {
        ranges.clear();
        // Right inserts go before left ones. A left append and a right insert at 0 both land at
        // Lc1; applied second, the left's columns end up in front of the right's, as the view
        // requires.
        shiftedRanges(&ranges, right.columnInserts, Lc1);
        applyColumns(&tracker, nullptr, nullptr, &ranges);
    }
    if (!left.columnInserts.empty()) {
        ranges.assign(left.columnInserts.begin(), left.columnInserts.end());
        applyColumns(&tracker, nullptr, nullptr, &ranges);
    }

    // False when either side kept no row from before, even if the other side is unchanged: each
    // view row needs a surviving row of both.
    const bool rowsRemain = L1 > 0 && R1 > 0;

    // 4. Row deletes: a right delete hits every block, a left one whole
    // blocks; a side left without rows empties the view.
    if (Lb > 0 && Rb > 0) {
        if (rowsRemain) {
            if (!right.rowDeletes.empty()) {
                ranges.clear();
                // Left deletes are still pending, so the right's deletes are copied into all Lb
                // blocks, including those that are about to go.
                ranges.reserve(right.rowDeletes.size() * std::size_t(Lb));
                for (int k = Lb - 1; k >= 0; --k) {
                    shiftedRanges(&ranges, right.rowDeletes, k * Rb);
                }
                applyRows(&tracker, &ranges, nullptr, nullptr);
            }
            if (!left.rowDeletes.empty()) {
                ranges.clear();
                // The blocks have shrunk to R1 rows by now. With Rb = 4 and one right row deleted,
                // left delete (1, 1) becomes (3, 3), not (4, 4).
                shiftedRanges(&ranges, left.rowDeletes, 0, R1);
                applyRows(&tracker, &ranges, nullptr, nullptr);
            }
        }
        else {
            ranges.assign(1, tukt::IndexRange{0, Lb * Rb});
            applyRows(&tracker, &ranges, nullptr, nullptr);
        }
    }

    if (rowsRemain) {
        // 5.1 Moves, L1 blocks of R1 rows.
        if (!right.rowMoves.empty()) {
            moves.clear();
            moves.reserve(right.rowMoves.size() * std::size_t(L1));
            for (int k = 0; k < L1; ++k) {
                for (const tukt::IndexMove &move : right.rowMoves) {
                    // A right move stays inside its block, so shifting it by the block start is
                    // enough: (0, 1, 1) with R1 = 2 becomes (2, 3, 1) in block 1.
                    moves.push_back(tukt::IndexMove::shifted(move, k * R1));
                }
            }
            applyRows(&tracker, nullptr, &moves, nullptr);
        }
        if (!left.rowMoves.empty()) {
            moves.clear();
            for (const tukt::IndexMove &move : left.rowMoves) {
                // A left move carries whole blocks, so destination, position and count all scale
                // by R1.
                moves.push_back(tukt::IndexMove{move.destination * R1,
                                                move.position * R1,
                                                move.count * R1});
            }
            applyRows(&tracker, nullptr, &moves, nullptr);
        }

        // 5.2 Cell updates, in the rows before the inserts.
        Cells cells(&scratch);
        // Updates are recorded before the row inserts so that new rows are reported only as
        // inserted. Rows are therefore in the L1 by R1 numbering, while columns, already finished,
        // use their final positions.
        cells.reserve(right.cellUpdates.size() * std::size_t(L1)
                      + left.cellUpdates.size());
        for (const tukt::CellRange &updated : right.cellUpdates) {
            const tukt::CellRange before =
                beforeInserts(updated, right.rowInserts);
            if (before.rowCount <= 0) {
                continue;
            }
            // Only the L1 surviving blocks get the update; blocks of newly inserted left rows are
            // covered by their insert.
            for (int k = 0; k < L1; ++k) {
                cells.push_back(tukt::CellRange{
                    before.rowStart + k * R1, before.rowCount,
                    before.columnStart + Lc, before.columnCount});
            }
        }
        for (const tukt::CellRange &updated : left.cellUpdates) {
            const tukt::CellRange before =
                beforeInserts(updated, left.rowInserts);
            if (before.rowCount <= 0) {
                continue;
            }
            cells.push_back(tukt::CellRange{before.rowStart * R1,
                                            before.rowCount * R1,
                                            before.columnStart,
                                            before.columnCount});
        }
        if (!cells.empty()) {
            tukt::TableEvent stage(0);
            stage.cellUpdates = cells;
            tracker.addCellUpdates(stage);
        }

        // 5.3 Inserts: right rows into every block, then whole blocks.
        if (!right.rowInserts.empty()) {
            ranges.clear();
            ranges.reserve(right.rowInserts.size() * std::size_t(L1));
            // Positions refer to blocks of R1 rows, before any right insert, and the list again
            // runs from the highest position down.
            for (int k = L1 - 1; k >= 0; --k) {
                shiftedRanges(&ranges, right.rowInserts, k * R1);
            }
            applyRows(&tracker, nullptr, nullptr, &ranges);
        }
        if (!left.rowInserts.empty()) {
            ranges.clear();
            // Every block now has its full R rows, so inserted left rows scale by R. Applied
            // earlier, these new blocks would also shift the block starts used for the right's
            // inserts.
            shiftedRanges(&ranges, left.rowInserts, 0, R);
            applyRows(&tracker, nullptr, nullptr, &ranges);
        }
    }
    else if (L * R > 0) {
        // 6. Every row of the new view is new.
        ranges.assign(1, tukt::IndexRange{0, L * R});
        applyRows(&tracker, nullptr, nullptr, &ranges);
    }

    // Nothing has been written to `out` on this route until now; the tracker turns the accumulated
    // stages into one event.
    tracker.buildEvent(out);
}

}  // namespace tukx
