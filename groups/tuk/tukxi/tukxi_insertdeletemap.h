#ifndef INCLUDED_TUKXI_INSERTDELETEMAP
#define INCLUDED_TUKXI_INSERTDELETEMAP

// One dimension of a derived list under deletes and inserts alone (its
// base indexes stay in order), in the form that edits it cheapest: a flat
// vector of base indexes (-1 for new positions, two bytes each, moving the
// shorter side of an edit) while the list is short and its runs many,
// where moving some kilobytes costs less than finding a run;
// `tukxi::RunBlocks` otherwise, and always for a base list of more than
// 32768 entries.  It goes from the blocks to the vector when at most half
// the flat limit of positions is left in at least a sixteenth as many
// runs, and back when it grows past the limit: the gap between keeps a
// list at the edge from changing form at every edit.  Neither form changes
// the mapping, nor what `appendTo` and `addChanges` give.
//
// Positions and counts are the caller's: they lie inside the list (an
// insert may be at its end).  Thread safety: none; one thread at a time.
//
//   tukxi::InsertDeleteMap rows(allocator);
//   rows.assignIdentity(5);        // 0 1 2 3 4
//   rows.remove(1, 2);             // 0 3 4
//   rows.insertNew(1, 1);          // 0 -1 3 4
//   rows.addChanges(&deletes, &inserts);  // (1, 2); (1, 1)

#include <tukxi_runblocks.h>

#include <tukt_indexrange.h>

#include <cstdint>
#include <memory_resource>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace tukxi {

class IndexMap;

class InsertDeleteMap {
  public:
    // The default flat limit: a vector of this many indexes moves, on
    // average, in about the time the blocks take to find a run.
    static const int k_FLAT_LIMIT = 12288;

    // Empty, on `basicAllocator` (null: the default allocator), flat up
    // to `k_FLAT_LIMIT` positions.
    explicit InsertDeleteMap(kyrma::Allocator *basicAllocator = nullptr);

    // Empty, flat up to `flatLimit` positions (0: always in blocks).
    InsertDeleteMap(int flatLimit, kyrma::Allocator *basicAllocator);

    InsertDeleteMap(const InsertDeleteMap &)            = delete;
    InsertDeleteMap &operator=(const InsertDeleteMap &) = delete;

    // Replaces the contents with the identity of `size` positions (none
    // when `size` is not above 0), of a base list of `size` entries, in
    // blocks: one run, whatever the size.
    void assignIdentity(int size);

    int totalSize() const { return d_isFlat ? d_flatSize : d_blocks.totalSize(); }

    bool isFlat() const { return d_isFlat; }

    // Inserts `count` new positions at `position`; nothing when `count` is
    // not above 0.
    void insertNew(int position, int count)
    {
        if (count <= 0) {
            return;
        }
        if (d_isFlat) {
            insertFlat(position, count);
            return;
        }
        d_blocks.insertNew(position, count);
        if (worthFlat()) {
            toFlat();
        }
    }

    // Removes `count` positions from `position` on; nothing when `count`
    // is not above 0.
    void remove(int position, int count)
    {
        if (count <= 0) {
            return;
        }
        if (d_isFlat) {
            removeFlat(position, count);
            return;
        }
        d_blocks.remove(position, count);
        if (worthFlat()) {
            toFlat();
        }
    }

    // Appends the runs to `*map`, which holds no runs, neighbours that
    // continue each other joined; its base size stays.
    void appendTo(IndexMap *map) const;

    // Appends the deletes and the inserts from the base list to the
    // mapping to `*deletes` and `*inserts`, each in the normal form of a
    // table event (maximal ranges, descending; an insert's position the
    // number of survivors before it), nothing for an unchanged part.
    void addChanges(std::pmr::vector<tukt::IndexRange> *deletes,
                    std::pmr::vector<tukt::IndexRange> *inserts) const;

  private:
    // The blocks go flat only with a run or more per sixteen positions:
    // with fewer, a run is found in less time than the vector moves.
    static const int k_POSITIONS_PER_RUN = 16;

    bool worthFlat() const
    {
        const std::int64_t size = d_blocks.totalSize();
        return 2 * size <= d_activeLimit
               && std::int64_t(d_blocks.numRuns()) * k_POSITIONS_PER_RUN >= size;
    }

    // The edits of the flat form, each moving the shorter side of the
    // place: the indexes sit in the middle of `d_flat`, with room before
    // and after.
    [[gnu::noinline]] void insertFlat(int position, int count);
    [[gnu::noinline]] void removeFlat(int position, int count);

    // Places the indexes in the middle of a buffer with room for at least
    // `extra` more on either side.
    void recentre(int extra);

    // The flat indexes take two bytes: half the bytes to move.  A base
    // list of more entries than they count stays in blocks.
    typedef std::int16_t Index;
    static const int k_MAX_FLAT_BASE = 32768;

    const Index *flatBegin() const { return d_flat.data() + d_flatFront; }

    void toBlocks();
    void toFlat();

    std::pmr::vector<Index> d_flat;
    RunBlocks               d_blocks;
    int                     d_flatLimit;
    int                     d_activeLimit = -1;  // the flat limit for this base size
    int                     d_flatFront   = 0;   // where the indexes start in `d_flat`
    int                     d_flatSize    = 0;
    int                     d_baseSize    = 0;
    bool                    d_isFlat      = false;
};

}  // namespace tukxi

#endif
