/*
 * Answers questions about the parts of a table event and brings lists of ranges and bit arrays in
 * line with its changes. The methods work on their arguments alone and most depend on the order of
 * entries that a table event promises: inserts and deletes are in descending order, so a walk from
 * the back goes up through the positions and a walk from the front goes down. Where ranges are
 * compared, their ends are computed in 64 bits, since a position plus a count may not fit in an
 * `int`.
 */
#include <tukt_tableeventutil.h>

#include <tukt_tableevent.h>

#include <kemb_bitarray.h>

#include <algorithm>
#include <climits>
#include <cstdint>

namespace tukt {

// Strips the ranges that are already in place from both ends and returns what lies between. For
// ((0, 2), (4, 1), (2, 2), (5, 3)) and a total of 8, the front walk stops at 2 and the back walk
// at 5, which gives (2, 3). An empty order, or one that changes nothing, gives (0, 0).
IndexRange TableEventUtil::movedSpan(Span<IndexRange> order, int total)
{
    std::uint32_t first  = 0;
    int           prefix = 0;
    while (first < order.size() && order[first].position == prefix) {
        prefix += order[first].count;
        ++first;
    }
    if (first == order.size()) {
        return IndexRange{0, 0};
    }
    // In an order that covers every element once, the walk from the back
    // stops at the first range out of place at the latest.
    std::uint32_t last = order.size();
    int           end  = total;
    while (last > 0 && order[last - 1].position + order[last - 1].count == end) {
        end -= order[last - 1].count;
        --last;
    }
    return IndexRange{prefix, end - prefix};
}

// Adds up the distances of the moves and compares the sum with n(n - 1) / 2 for n elements. With 4
// elements that is 6, so a sum of 3 is within the limit and a sum of 4 is not. No moves give
// false.
bool TableEventUtil::exceedsMoveBudget(int elementCount, Span<IndexMove> moves)
{
    const double budget =
        double(std::int64_t(elementCount) * (elementCount - 1)) / 2;
    std::int64_t sum = 0;
    for (const IndexMove &move : moves) {
        // The distance is a 32-bit quantity (wrapping, never undefined).
        const std::int32_t distance = std::int32_t(
            std::uint32_t(move.position) + std::uint32_t(move.count)
            - std::uint32_t(move.destination) - 1U);
        sum += distance;
        // Tested after each move, so the first one to pass the limit settles the answer and the
        // rest are not read.
        if (double(sum) / budget > 0.57) {
            return true;
        }
    }
    return false;
}

namespace {

// Whether `inner` lies inside `outer` (a count of 0 counting as 1).  The
// distance between the starts is taken in 64 bits: a start so far below the
// other that the 32-bit difference would wrap is not inside.
bool isInside(const IndexRange &inner, const IndexRange &outer)
{
    // For an outer range (2, 3), an inner (4, 1) has offset 2 and fits, as 2 + 1 is not above 3;
    // (4, 2) does not.
    const std::int64_t offset =
        std::int64_t(inner.position) - std::int64_t(outer.position);
    if (offset < 0 || offset > INT_MAX) {
        return false;
    }
    const std::int64_t length = inner.count == 0 ? 1 : inner.count;
    return offset + length <= outer.count;
}

std::int64_t endOf(const IndexRange &range)
{
    return std::int64_t(range.position) + range.count;
}

}  // namespace

// Returns -1 when none of the parts it looks at has an entry; `take` treats a negative `smallest`
// as nothing found yet.
int TableEventUtil::smallestTouchedColumn(const TableEvent &event)
{
    int smallest = -1;
    auto take    = [&smallest](int position) {
        if (smallest < 0 || position < smallest) {
            smallest = position;
        }
    };
    if (!event.columnDeletes.empty()) {
        // Deletes are in descending order, so the last entry has the lowest position; the same
        // holds for the inserts.
        take(event.columnDeletes[event.columnDeletes.size() - 1].position);
    }
    if (!event.columnInserts.empty()) {
        take(event.columnInserts[event.columnInserts.size() - 1].position);
    }
    if (!event.columnMoves.empty()) {
        take(event.columnMoves[0].destination);
    }
    return smallest;
}

// Copies the spans and not their entries, so `target` then depends on the storage behind `source`.
// Its version, cell updates and range-encoded moves stay as they were.
void TableEventUtil::copyStructuralParts(TableEvent *target,
                                         const TableEvent &source)
{
    target->columnDeletes = source.columnDeletes;
    target->columnMoves   = source.columnMoves;
    target->columnInserts = source.columnInserts;
    target->rowDeletes    = source.rowDeletes;
    target->rowMoves      = source.rowMoves;
    target->rowInserts    = source.rowInserts;
}

// Compares the new range with the last entry only; earlier entries are neither read nor changed.
void TableEventUtil::appendRange(std::pmr::vector<IndexRange> *list,
                                 const IndexRange             &range)
{
    if (range.count == 0) {
        return;
    }
    if (list->empty()) {
        list->push_back(range);
        return;
    }
    IndexRange &last = list->back();
    // A range inside the last one lengthens it by its count: (3, 1) after (2, 3) gives (2, 4).
    if (range == last || isInside(range, last)) {
        last.count += range.count;
        return;
    }
    const IndexRange &first  = range.position < last.position ? range : last;
    const IndexRange &second = range.position < last.position ? last : range;
    // Ranges that overlap or just touch become one: (3, 2) after (5, 2) gives (3, 4). One of the
    // two references is `last` itself, so the new value is complete before it is assigned.
    if (endOf(first) >= second.position) {
        const std::int64_t end = std::max(endOf(first), endOf(second));
        last = IndexRange{first.position, int(end - first.position)};
        return;
    }
    list->push_back(range);
}

// Cuts the inserted blocks out of the ranges, in the numbering after the inserts. Ranges must be
// ascending and disjoint, because the walk over the blocks never goes back. With inserts ((3, 1),
// (0, 2)) the blocks are [0, 2) and [5, 6), so the range (0, 10) becomes (2, 3), (6, 4).
void TableEventUtil::removeInsertedPositions(
    std::pmr::vector<IndexRange> *ranges,
    Span<IndexRange>              inserts)
{
    if (ranges->empty() || inserts.empty()) {
        return;
    }
    // The inserted blocks in ascending order: entry (p, c) taken from the
    // back fills [p + s, p + s + c), s the counts taken before it.
    std::uint32_t nextInsert = inserts.size();
    int           shift      = 0;
    IndexRange    block{0, 0};
    auto nextBlock = [&]() {
        while (nextInsert > 0) {
            const IndexRange &entry = inserts[--nextInsert];
            block  = IndexRange{entry.position + shift, entry.count};
            shift += entry.count;
            // An entry with no count forms no block, so the walk goes on to the next one.
            if (entry.count > 0) {
                return true;
            }
        }
        return false;
    };
    bool haveBlock = nextBlock();

    // The first range that meets a block; nothing changes before it.
    std::size_t first = 0;
    for (; first < ranges->size() && haveBlock; ++first) {
        const IndexRange &range = (*ranges)[first];
        // Blocks that end at or before the start of this range cannot meet it or a later one.
        while (haveBlock && endOf(block) <= range.position) {
            haveBlock = nextBlock();
        }
        if (haveBlock && block.position < endOf(range)) {
            break;
        }
    }
    if (!haveBlock || first == ranges->size()) {
        return;
    }

    // The result is collected apart, since one range can become several and writing in place would
    // overwrite ranges not yet read.
    std::pmr::vector<IndexRange> tail(ranges->get_allocator());
    std::size_t index = first;
    IndexRange  current = (*ranges)[index];
    bool        haveCurrent = true;
    while (haveCurrent) {
        while (haveBlock && endOf(block) <= current.position) {
            haveBlock = nextBlock();
        }
        if (!haveBlock || endOf(current) <= block.position) {
            tail.push_back(current);
        }
        else {
            if (block.position > current.position) {
                tail.push_back(
                    IndexRange::fromBounds(current.position, block.position));
            }
            if (endOf(block) < endOf(current)) {
                // What remains above the block becomes the current range and is examined again
                // without advancing, as further blocks may cut it. If the block reaches the end of
                // the range, nothing remains, and the block is kept for the next range.
                current = IndexRange::fromBounds(int(endOf(block)),
                                                 int(endOf(current)));
                continue;
            }
        }
        ++index;
        haveCurrent = index < ranges->size();
        if (haveCurrent) {
            current = (*ranges)[index];
        }
    }
    ranges->resize(first);
    ranges->insert(ranges->end(), tail.begin(), tail.end());
}

// Opens gaps of set bits at the inserts and moves the old bits up, in place. `total` must be the
// sum of the insert counts. For bits a b c, inserts ((3, 1), (0, 2)) and total 3, the result is 1
// 1 a b c 1.
void TableEventUtil::applyInsertsToBits(kemb::BitArray  *bits,
                                        Span<IndexRange> inserts,
                                        int              total)
{
    const int oldLength = bits->length();
    bits->insert(oldLength, total);
    int read  = oldLength;
    int write = oldLength + total;
    for (const IndexRange &entry : inserts) {
        // Highest first: the copy may overlap its source.
        while (read > entry.position) {
            --read;
            --write;
            bits->assign(write, bits->get(read));
        }
        write -= entry.count;
        if (entry.count > 0) {
            bits->assign(write, true, entry.count);
        }
        // Bits below the lowest insert are not touched: by then `read` and `write` are equal.
        read = entry.position;
    }
}

// True for one or more rectangles with the same columns, each with rows and in ascending order
// with at least one free row between them. After rows [0, 2) the next may start at 3 but not at 2.
bool TableEventUtil::isColumnBand(Span<CellRange> cells)
{
    if (cells.empty() || cells[0].columnCount <= 0) {
        return false;
    }
    // One below the first start, so that the first rectangle passes the same test as the others.
    std::int64_t previousEnd = std::int64_t(cells[0].rowStart) - 1;
    for (const CellRange &range : cells) {
        if (range.rowCount <= 0 || range.columnStart != cells[0].columnStart
            || range.columnCount != cells[0].columnCount || range.rowStart <= previousEnd) {
            return false;
        }
        previousEnd = std::int64_t(range.rowStart) + range.rowCount;
    }
    return true;
}

}  // namespace tukt
