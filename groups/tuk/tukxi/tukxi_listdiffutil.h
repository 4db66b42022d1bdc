#ifndef INCLUDED_TUKXI_LISTDIFFUTIL
#define INCLUDED_TUKXI_LISTDIFFUTIL

// The parts of a table event (deletes, moves, inserts) that turn an old
// ordered list into a new one, for views that replace a whole structure
// at once: the slot view diffs the column lists of its old and new base,
// the composite view its columns and its segment tables.  Elements match
// by key: a column by its name (bytes) and the caller's tag (its type does
// not count), a table by its address.  Applied to the old list in the
// order of a table event (the deletes, then the moves, then the inserts),
// the parts give the new list.
//
// Outputs, appended to the given vectors:
// - deletes: (position in the old list, count), descending, adjacent
//   deleted elements joined;
// - moves (optional): the backward triples of `tukxi::MoveRecorder` that
//   reorder the surviving elements;
// - inserts: `ListDiffUtil_Insert` (position among the survivors, index in
//   the new list of the first inserted element, count), descending,
//   adjacent new elements joined.
// A key met more than once in a list matches by occurrence: the k-th
// element of a key in the new list matches the k-th of that key in the
// old one, so the result stays consistent with repeated keys.
//
// Thread safety: pure functions of their arguments.
//
//   std::pmr::vector<tukt::IndexRange>           deletes(allocator);
//   std::pmr::vector<tukt::IndexMove>            moves(allocator);
//   std::pmr::vector<tukxi::ListDiffUtil_Insert> inserts(allocator);
//   tukxi::ListDiffUtil::diffColumns(&deletes, &moves, &inserts, oldColumns,
//                                    newColumns, allocator);

#include <tukp_columninfo.h>

#include <tukt_indexmove.h>
#include <tukt_indexrange.h>
#include <tukt_span.h>

#include <memory_resource>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace tukp {
class Table;
}

namespace tukxi {

// One element of a column list: a column description and the caller's
// tag; two are the same element when names (bytes) and tags are equal.
struct ListDiffUtil_TaggedColumn {
    tukp::ColumnInfo info;
    int              tag = 0;

    // A copy of `column` tagged `columnTag`, its name on `basicAllocator`
    // (null: the default allocator).
    ListDiffUtil_TaggedColumn(const tukp::ColumnInfo &column,
                              int                     columnTag,
                              kyrma::Allocator       *basicAllocator = nullptr);
};

// `count` new elements, the first at `firstIndex` of the new list, go at
// `position` among the surviving old elements.
struct ListDiffUtil_Insert {
    int position   = 0;
    int firstIndex = 0;
    int count      = 0;

    friend bool operator==(const ListDiffUtil_Insert &,
                           const ListDiffUtil_Insert &) = default;
};

struct ListDiffUtil {
    // The difference of two column lists; no moves are computed when
    // `moves` is null.  Scratch memory on `allocator` (null: the default
    // allocator).
    static void diffColumns(std::pmr::vector<tukt::IndexRange>    *deletes,
                            std::pmr::vector<tukt::IndexMove>     *moves,
                            std::pmr::vector<ListDiffUtil_Insert> *inserts,
                            tukt::Span<ListDiffUtil_TaggedColumn>  oldList,
                            tukt::Span<ListDiffUtil_TaggedColumn>  newList,
                            kyrma::Allocator                      *allocator);

    // The difference of two lists of tables, the same way.
    static void diffTables(std::pmr::vector<tukt::IndexMove>     *moves,
                           std::pmr::vector<tukt::IndexRange>    *deletes,
                           std::pmr::vector<ListDiffUtil_Insert> *inserts,
                           tukt::Span<const tukp::Table *>        oldList,
                           tukt::Span<const tukp::Table *>        newList,
                           kyrma::Allocator                      *allocator);
};

}  // namespace tukxi

#endif
