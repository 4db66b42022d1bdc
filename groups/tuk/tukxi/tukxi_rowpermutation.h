#ifndef INCLUDED_TUKXI_ROWPERMUTATION
#define INCLUDED_TUKXI_ROWPERMUTATION

// Turns the new state of one dimension of a view, given as a mapping (for
// each new row or column: its old index, or -1 when it is new), into the
// parts of a table event in their normal form:
// - deletes: old ranges in descending order of position;
// - moves of the survivors, as backward triples applied one after another
//   (version 0, through a `tukxi::MoveRecorder`) or as one range order
//   (version 1; an unchanged order gives no ranges);
// - inserts: descending, each position the number of survivors before the
//   new block.
// The mapping is kept as runs (an old index v followed by v+1 ... , or a
// block of new entries), so a mapping read from an index map costs in
// proportion to its runs, not its rows.
//
// Calls for one dimension, in this order: `setMapping` or
// `setMappingFromRanges`, `addDeletes`, `addMoves` or `addMoveRanges`,
// `addInserts`.  The mapping lists each old index at most once, each in
// 0 .. oldSize-1.  Thread safety: none; a temporary of one derivation.
//
//   tukxi::RowPermutation permutation(allocator);
//   const int mapping[] = {5, 3};
//   permutation.setMapping(6, mapping);
//   permutation.addDeletes(&builder.rowDeletes);   // (4, 1) (0, 3)
//   permutation.addMoves(&builder.rowMoves);       // (0, 1, 1)

#include <tukt_indexmove.h>
#include <tukt_indexrange.h>
#include <tukt_span.h>

#include <cstdint>
#include <memory_resource>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace tukt {
class TableEventBuilder;
}

namespace tukxi {

class IndexMap;

class RowPermutation {
  public:
    // Empty, on `basicAllocator` (null: the default allocator).
    explicit RowPermutation(kyrma::Allocator *basicAllocator = nullptr);

    // The mapping `mapping` of a list that had `oldSize` entries.
    void setMapping(int oldSize, tukt::Span<int> mapping);

    // The mapping of `map` (its runs), over its base size.
    void setMappingFromRanges(const IndexMap &map);

    // Appends the deletes, descending (nothing when none).
    void addDeletes(std::pmr::vector<tukt::IndexRange> *out);

    // Appends the moves as backward triples (nothing when the survivors
    // keep their order); after `addDeletes`.
    void addMoves(std::pmr::vector<tukt::IndexMove> *out);

    // Appends the moves as one range order of the survivors (nothing when
    // they keep their order); after `addDeletes`.
    void addMoveRanges(std::pmr::vector<tukt::IndexRange> *out);

    // Appends the inserts, descending (nothing when none).
    void addInserts(std::pmr::vector<tukt::IndexRange> *out);

    // Appends the deletes, the moves (as a range order for a builder of
    // version 1, else as triples) and the inserts to `*builder`'s rows.
    void addRowChanges(tukt::TableEventBuilder *builder);

    bool hasDeletes() const { return d_hasDeletes; }
    bool needsMoves() const { return d_needsMoves; }
    bool hasInserts() const { return d_hasInserts; }

  private:
    struct Segment {
        int base;   // -1 for new entries
        int count;
    };

    void appendSegment(int base, int count);
    void setFlags();

    // The survivors' ranks (old index less the deletes below it), run by
    // run in new order, runs that continue each other joined.
    void rankRuns(std::pmr::vector<tukt::IndexRange> *out);

    kyrma::Allocator                  *d_allocator_p;
    std::pmr::vector<Segment>          d_mapping;  // the runs, new order
    std::pmr::vector<tukt::IndexRange> d_deletes;  // ascending
    std::pmr::vector<int>              d_deletedBelow;  // before each delete
    int                                d_oldSize;
    bool                               d_hasDeletes;
    bool                               d_needsMoves;
    bool                               d_hasInserts;
};

}  // namespace tukxi

#endif
