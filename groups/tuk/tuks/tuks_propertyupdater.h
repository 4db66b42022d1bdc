#ifndef INCLUDED_TUKS_PROPERTYUPDATER
#define INCLUDED_TUKS_PROPERTYUPDATER

// What the second-generation sort view hands its criteria for a row, and
// the facet through which a criterion keeps per-row properties.
//
// - `v2::RowView`: the row's values as the view keeps them, a word of the
//   view's own (passed along unread), the map from base column index to
//   position in the values (null: the column index itself), and the
//   position of the INTEGER tie-break datum (the row's index in the view).
// - `PropertySpan`: a criterion's share of a row's property datums and the
//   allocator that owns them.  A property is written by destroying the old
//   datum with that allocator and storing a clone made with it
//   (`setProperty`).
// - `PropertyUpdater`: computes, refreshes and releases a row's
//   properties, and reports which other rows a change may have moved.
//
// Thread safety: one thread at a time, the owning view's.
//
//   tuks::PropertySpan span{allocator, properties.data(), updater->numProperties()};
//   updater->initProperties(row, span);

#include <kemd_datum.h>

#include <cstdint>
#include <memory_resource>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace tukp {
class IndexRangeSet;
}

namespace tuks {
namespace v2 {

struct RowView {
    const kemd::Datum           *values           = nullptr;
    const void                  *word             = nullptr;
    const std::pmr::vector<int> *columnMap        = nullptr;
    int                          tieBreakPosition = 0;

    // The value of base column `column` (resolved, not negative).
    const kemd::Datum &value(int column) const
    {
        return values[columnMap ? (*columnMap)[std::size_t(column)] : column];
    }

    // The tie-break integer (INTEGER, or INTEGER64 read whole).
    std::int64_t tieBreak() const;
};

}  // namespace v2

struct PropertySpan {
    kyrma::Allocator *allocator = nullptr;
    kemd::Datum      *values    = nullptr;
    int               count     = 0;

    // The span of `count` properties from `offset`.
    PropertySpan sub(int offset, int subCount) const
    {
        return PropertySpan{allocator, values ? values + offset : nullptr,
                            subCount};
    }

    // Replaces property `index` by a clone of `value`, destroying the old.
    void setProperty(int index, const kemd::Datum &value) const;
};

class PropertyUpdater {
  public:
    virtual ~PropertyUpdater();

    // How many property datums the facet keeps per row.
    virtual int numProperties() const = 0;

    // Whether a change of one row's properties can move other rows, so
    // that the view must call `collectAffectedRows` after a batch.
    virtual bool affectsOtherRows() const = 0;

    virtual void initProperties(const v2::RowView &row,
                                const PropertySpan &properties) = 0;
    virtual void updateProperties(const v2::RowView &row,
                                  const PropertySpan &properties) = 0;
    virtual void releaseProperties(const PropertySpan &properties) = 0;

    // Adds to `rows` the rows whose order may have changed since the last
    // call.
    virtual void collectAffectedRows(tukp::IndexRangeSet *rows) = 0;
};

}  // namespace tuks

#endif
