/*
 * Keeps copies of table event parts in vectors of its own and lends them out again as an event
 * whose spans point into those vectors. Parts come in by direct use of the public vectors, by the
 * set methods, which replace, or by `append`, which adds at the end. `event` then chooses by the
 * builder's version which of the two move encodings goes out. Nothing is copied on the way out, so
 * a change to a vector can leave a lent event pointing at released or altered entries.
 */
#include <tukt_tableeventbuilder.h>

#include <tukt_tableevent.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

namespace tukt {
namespace {

// An empty part empties the target. `part` must not point into `*target`, since a vector cannot be
// assigned from its own elements; an event lent by a builder is therefore no source for that same
// builder.
template <class ENTRY>
void assignPart(std::pmr::vector<ENTRY> *target, Span<ENTRY> part)
{
    target->assign(part.begin(), part.end());
}

// As for `assignPart`, `part` must not point into `*target`: the insertion may move the elements
// while they are being read.
template <class ENTRY>
void appendPart(std::pmr::vector<ENTRY> *target, Span<ENTRY> part)
{
    target->insert(target->end(), part.begin(), part.end());
}

// The changes of one dimension of `event` in place of the builder's.
void replaceChanges(std::pmr::vector<IndexRange> *deletes,
                    std::pmr::vector<IndexRange> *inserts,
                    std::pmr::vector<IndexRange> *moveRanges,
                    std::pmr::vector<IndexMove>  *moves,
                    const TableEvent             &event,
                    Span<IndexRange>              eventDeletes,
                    Span<IndexRange>              eventInserts,
                    Span<IndexRange>              eventMoveRanges,
                    Span<IndexMove>               eventMoves)
{
    // Three of the vectors and three of the spans share a type, so arguments passed in the wrong
    // order would still compile.
    assignPart(deletes, eventDeletes);
    assignPart(inserts, eventInserts);
    // The version of the event decides here, not that of the builder, so the vector filled may be
    // one that the builder's own `event` does not lend.
    if (event.version != 0) {
        assignPart(moveRanges, eventMoveRanges);
    }
    else {
        assignPart(moves, eventMoves);
    }
}

// The span holds the vector's current storage and count: a later `push_back` may move the entries
// and is not seen by the span.
template <class ENTRY>
Span<ENTRY> lend(const std::pmr::vector<ENTRY> &part)
{
    return Span<ENTRY>(part.data(), std::uint32_t(part.size()));
}

}  // namespace

TableEventBuilder::TableEventBuilder(kyrma::Allocator *basicAllocator)
: TableEventBuilder(0, basicAllocator)
{
}

// `rowDeletes` is declared first in the class and so is constructed first; the other vectors take
// their allocator from it. Declaring another vector before it would read the allocator of a vector
// not yet constructed.
TableEventBuilder::TableEventBuilder(int               eventVersion,
                                     kyrma::Allocator *basicAllocator)
: rowDeletes(kyrma::DefaultAllocator::orDefault(basicAllocator))
, rowMoveRanges(rowDeletes.get_allocator())
, rowMoves(rowDeletes.get_allocator())
, rowInserts(rowDeletes.get_allocator())
, columnDeletes(rowDeletes.get_allocator())
, columnMoveRanges(rowDeletes.get_allocator())
, columnMoves(rowDeletes.get_allocator())
, columnInserts(rowDeletes.get_allocator())
, cellUpdates(rowDeletes.get_allocator())
, version(eventVersion)
{
}

// Each vector is given its allocator explicitly, because a pmr vector copied without one goes to
// the default memory resource. A plain copy uses the null default argument, so it does not share
// the allocator of `original`.
TableEventBuilder::TableEventBuilder(const TableEventBuilder &original,
                                     kyrma::Allocator        *basicAllocator)
: rowDeletes(original.rowDeletes,
             kyrma::DefaultAllocator::orDefault(basicAllocator))
, rowMoveRanges(original.rowMoveRanges, rowDeletes.get_allocator())
, rowMoves(original.rowMoves, rowDeletes.get_allocator())
, rowInserts(original.rowInserts, rowDeletes.get_allocator())
, columnDeletes(original.columnDeletes, rowDeletes.get_allocator())
, columnMoveRanges(original.columnMoveRanges, rowDeletes.get_allocator())
, columnMoves(original.columnMoves, rowDeletes.get_allocator())
, columnInserts(original.columnInserts, rowDeletes.get_allocator())
, cellUpdates(original.cellUpdates, rowDeletes.get_allocator())
, version(original.version)
{
}

// The entries are copied into storage from this builder's allocator, as pmr allocators do not
// follow a copy assignment.
TableEventBuilder &TableEventBuilder::operator=(const TableEventBuilder &rhs)
{
    if (this != &rhs) {
        rowDeletes       = rhs.rowDeletes;
        rowMoveRanges    = rhs.rowMoveRanges;
        rowMoves         = rhs.rowMoves;
        rowInserts       = rhs.rowInserts;
        columnDeletes    = rhs.columnDeletes;
        columnMoveRanges = rhs.columnMoveRanges;
        columnMoves      = rhs.columnMoves;
        columnInserts    = rhs.columnInserts;
        cellUpdates      = rhs.cellUpdates;
    }
    return *this;
}

void TableEventBuilder::setRowChanges(const TableEvent &event)
{
    replaceChanges(&rowDeletes, &rowInserts, &rowMoveRanges, &rowMoves, event,
                   event.rowDeletes, event.rowInserts, event.rowMoveRanges,
                   event.rowMoves);
}

void TableEventBuilder::setColumnChanges(const TableEvent &event)
{
    replaceChanges(&columnDeletes, &columnInserts, &columnMoveRanges,
                   &columnMoves, event, event.columnDeletes,
                   event.columnInserts, event.columnMoveRanges,
                   event.columnMoves);
}

void TableEventBuilder::setCellUpdates(const TableEvent &event)
{
    assignPart(&cellUpdates, event.cellUpdates);
}

// Entries are copied as they stand: positions are not renumbered for what the vectors already
// hold, and neither version is looked at.
void TableEventBuilder::append(const TableEvent &event)
{
    appendPart(&rowInserts, event.rowInserts);
    appendPart(&rowMoves, event.rowMoves);
    appendPart(&rowDeletes, event.rowDeletes);
    appendPart(&columnInserts, event.columnInserts);
    appendPart(&columnMoves, event.columnMoves);
    appendPart(&columnDeletes, event.columnDeletes);
    appendPart(&cellUpdates, event.cellUpdates);
}

// Clearing a vector keeps its capacity, so a builder that is reused can take as many entries again
// without new storage.
void TableEventBuilder::clear()
{
    rowDeletes.clear();
    rowMoveRanges.clear();
    rowMoves.clear();
    rowInserts.clear();
    columnDeletes.clear();
    columnMoveRanges.clear();
    columnMoves.clear();
    columnInserts.clear();
    cellUpdates.clear();
}

// Both move encodings count. A version 0 builder holding nothing but `rowMoveRanges` is not empty,
// although the event it lends is.
bool TableEventBuilder::isEmpty() const
{
    return rowDeletes.empty() && rowMoveRanges.empty() && rowMoves.empty()
           && rowInserts.empty() && columnDeletes.empty()
           && columnMoveRanges.empty() && columnMoves.empty()
           && columnInserts.empty() && cellUpdates.empty();
}

// Assigning a new event first drops whatever `*event` held, including a cell band mark and the
// moves of the other encoding, which are not set below.
void TableEventBuilder::event(TableEvent *event) const
{
    *event               = TableEvent(version);
    event->columnDeletes = lend(columnDeletes);
    event->columnInserts = lend(columnInserts);
    event->rowDeletes    = lend(rowDeletes);
    event->rowInserts    = lend(rowInserts);
    event->cellUpdates   = lend(cellUpdates);
    if (version != 0) {
        event->columnMoveRanges = lend(columnMoveRanges);
        event->rowMoveRanges    = lend(rowMoveRanges);
    }
    else {
        event->columnMoves = lend(columnMoves);
        event->rowMoves    = lend(rowMoves);
    }
}

// The cast relies on the constructors having placed `rowDeletes` on a `kyrma::Allocator`; the
// resource itself is known only by its base type.
kyrma::Allocator *TableEventBuilder::allocator() const
{
    return static_cast<kyrma::Allocator *>(rowDeletes.get_allocator().resource());
}

}  // namespace tukt
