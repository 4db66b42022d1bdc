#ifndef INCLUDED_TUZG_BUCKETROW
#define INCLUDED_TUZG_BUCKETROW

// One base row of an aggregation view: its base-table index, the bucket
// that holds it and its place there, and the cached values of the
// template's overrides for this row.  The aggregation view keeps one per
// base row, in base-row order, in a `tuzg::RowList`; a bucket keeps its own
// rows in another.  While a row is in such a list, `baseRow()` and
// `position()` read its index there (`d_baseRow` and `d_position` then
// only cache it); a row in no list (one a test puts into a bucket by hand)
// answers its fields.
//
// Thread safety: the script thread.

#include <tuzg_bucketvalue.h>
#include <tuzg_rowlist.h>

#include <cstdint>

namespace kemd {
class Datum;
}

namespace tuzg {

class Bucket;

class BucketRow {
  public:
    explicit BucketRow(kyrma::Allocator *basicAllocator = nullptr);

    // The row's index in the base table.
    int baseRow() const
    {
        if (!d_baseChunk) {
            return d_baseRow;
        }
        const RowList *list = d_baseChunk->d_list_p;
        return d_baseEpoch == list->epoch() ? d_baseRow : list->indexOf(this);
    }

    // The row's index in `d_bucket_p->d_rows`.
    int position() const
    {
        if (!d_ownChunk) {
            return d_position;
        }
        const RowList *list = d_ownChunk->d_list_p;
        return d_positionEpoch == list->epoch() ? d_position : list->indexOf(this);
    }

    int        d_baseRow;   // index in the base table, -1 until set
    int        d_position;  // index in `d_bucket_p->d_rows`, -1 unplaced
    Bucket    *d_bucket_p;  // null while not placed
    int        d_word1;     // template-owned, 0 at creation
    int        d_word2;     // template-owned, -1 at creation
    ValueCache d_values;    // one entry per override of the template

    // The lists' links and cache marks (`tuzg::RowList`).
    RowListChunk *d_baseChunk      = nullptr;
    RowListChunk *d_ownChunk       = nullptr;
    unsigned      d_baseEpoch      = 0;
    unsigned      d_positionEpoch  = 0;
    std::uint64_t d_label          = 0;  // grows with the place in the base list

    // The values the row gave the running statistics of its bucket
    // (`tuzg::SummaryStatistics`), one per kept column: in the row's own
    // room for up to `k_INLINE_TRACKED` columns; null without.
    static constexpr int k_INLINE_TRACKED = 2;
    kemd::Datum         *d_tracked = nullptr;
    std::uint64_t        d_inlineTracked[2 * k_INLINE_TRACKED];  // datums' room
};

}  // namespace tuzg

#endif
