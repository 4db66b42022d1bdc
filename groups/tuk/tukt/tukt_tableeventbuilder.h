#ifndef INCLUDED_TUKT_TABLEEVENTBUILDER
#define INCLUDED_TUKT_TABLEEVENTBUILDER

// The owning form of a table event: one vector per part, all on the
// allocator given at construction, and the moves-encoding version of the
// events it lends out.  Producers (the view-mapping machinery, the views)
// append entries to the vectors directly, in the orders a table event
// requires (tukt_tableevent.h), then lend the result out with `event`.
//
// Value semantics with one twist: assignment copies the parts but keeps
// the builder's own version.  Thread safety: a single-owner value.
//
//   tukt::TableEventBuilder builder(1, allocator);
//   builder.rowInserts.push_back(tukt::IndexRange{0, 2});
//   tukt::TableEvent event;
//   builder.event(&event);   // valid until the builder changes

#include <tukt_cellrange.h>
#include <tukt_indexmove.h>
#include <tukt_indexrange.h>

#include <memory_resource>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace tukt {

struct TableEvent;

class TableEventBuilder {
  public:
    std::pmr::vector<IndexRange> rowDeletes;
    std::pmr::vector<IndexRange> rowMoveRanges;  // version 1
    std::pmr::vector<IndexMove>  rowMoves;       // version 0
    std::pmr::vector<IndexRange> rowInserts;
    std::pmr::vector<IndexRange> columnDeletes;
    std::pmr::vector<IndexRange> columnMoveRanges;  // version 1
    std::pmr::vector<IndexMove>  columnMoves;       // version 0
    std::pmr::vector<IndexRange> columnInserts;
    std::pmr::vector<CellRange>  cellUpdates;
    int                          version;

    // Empty, version 0, on `basicAllocator` (null: the default allocator).
    explicit TableEventBuilder(kyrma::Allocator *basicAllocator = nullptr);

    // Empty, version `eventVersion`.
    TableEventBuilder(int eventVersion, kyrma::Allocator *basicAllocator);

    // Every part and the version of `original`, on `basicAllocator`.
    TableEventBuilder(const TableEventBuilder &original,
                      kyrma::Allocator        *basicAllocator = nullptr);

    // Copies every part of `rhs`; the version stays as it was.
    TableEventBuilder &operator=(const TableEventBuilder &rhs);

    // Replaces the row deletes, the row inserts and, by the event's
    // version, the row move ranges (non-zero) or the row moves (0) with
    // copies of `event`'s; the move vector of the other encoding keeps its
    // contents.
    void setRowChanges(const TableEvent &event);

    // The same for the column parts.
    void setColumnChanges(const TableEvent &event);

    // Replaces the cell updates with `event`'s.
    void setCellUpdates(const TableEvent &event);

    // Appends `event`'s row inserts, row moves, row deletes, column
    // inserts, column moves, column deletes and cell updates to the ends of
    // the matching vectors; the range-encoded move parts are not taken.
    void append(const TableEvent &event);

    // Empties every part; the version stays.
    void clear();

    // Whether every part is empty.
    bool isEmpty() const;

    // Resets `*event` to this builder's version and points its parts at the
    // vectors: the deletes, the inserts and the cell updates always, the
    // range-encoded moves when the version is non-zero, the triple moves
    // when it is 0 (the other encoding's parts stay empty).  `*event` is
    // valid until the builder changes.
    void event(TableEvent *event) const;

    // The allocator of the vectors.
    kyrma::Allocator *allocator() const;
};

}  // namespace tukt

#endif
