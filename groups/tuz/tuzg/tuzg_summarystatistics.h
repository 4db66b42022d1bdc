#ifndef INCLUDED_TUZG_SUMMARYSTATISTICS
#define INCLUDED_TUZG_SUMMARYSTATISTICS

// Running statistics of an aggregation view's buckets, kept by the deltas
// of the rows that join and leave them and of the cells that change, so
// that the standard summaries of a bucket cost nothing like a walk over
// its rows: the count of rows below every bucket, and for each column
// that a standard sum, average, minimum, maximum or distinct count reads
// (and that no template overrides) the count of numbers, their sum, the
// numbers in order, and the distinct values.
//
// A statistic answers only where it gives the value the walk over the
// bucket would give, to the last bit:
// - a sum adds its numbers in row order, rounding at every step; the
//   statistics keep the exact sum of numbers that are multiples of 2^-32
//   below 2^63 and answer when every partial sum is then exact (the
//   finest bit of the numbers and their magnitudes say so), which gives
//   the walk's double whatever the order;
// - a minimum or maximum keeps the earlier of equal numbers and treats NaN
//   by position, so it answers without NaN and without zeros of both
//   signs among the extremes;
// - a distinct count answers while every value is one whose datum
//   equality and hash agree (nil, integers, strings, dates, doubles that
//   are neither whole, zero nor NaN).
// Everything else the bucket computes by walking, as without statistics.
//
// The view plans the columns once its templates are bound, attaches the
// statistics to its root (buckets below inherit them), and tells them
// about every changed cell; the buckets tell them about rows joining and
// leaving.  Each row keeps the values it added (its `d_tracked`) until it
// leaves, so that it takes away what it added.
//
// Thread safety: the script thread.
//
//   tuzg::SummaryStatistics statistics(allocator);
//   statistics.plan(templates, false);
//   root.attachStatistics(&statistics);
//   statistics.cellsChanged(row, baseRow, column, 1);

#include <kemma_multipoolallocator.h>

#include <kemd_manageddatum.h>

#include <cstdint>
#include <map>
#include <memory_resource>
#include <optional>
#include <unordered_map>
#include <vector>

namespace kemd {
class Datum;
}
namespace kyrma {
class Allocator;
}

namespace tuzg {

class Bucket;
class BucketDescriptor;
class BucketRow;

// A distinct value's count; the key is one whose equality and hash agree.
struct ColumnTotalsKeyHash {
    std::size_t operator()(const kemd::ManagedDatum &value) const;
};
struct ColumnTotalsKeyEqual {
    bool operator()(const kemd::ManagedDatum &lhs, const kemd::ManagedDatum &rhs) const;
};
typedef std::pmr::unordered_map<kemd::ManagedDatum,
                                int,
                                ColumnTotalsKeyHash,
                                ColumnTotalsKeyEqual>
    DistinctValues;

// A signed 128-bit sum kept in two words (8-aligned, as the pools give).
struct WideSum {
    std::uint64_t d_low  = 0;
    std::int64_t  d_high = 0;

    __int128 value() const;
    void     add(__int128 delta);
};

// The statistics of one column over one bucket: the distinct values of
// its own rows, the rest over its whole subtree.
struct ColumnTotals {
    explicit ColumnTotals(kyrma::Allocator *allocator);

    int      d_numbers       = 0;  // cells that read as numbers
    int      d_inexact       = 0;  // numbers outside the exact sum
    int      d_nans          = 0;
    int      d_fine[3]       = {0, 0, 0};  // exact numbers with bits below 1, 2^-8, 2^-16
    WideSum  d_units;              // the sum of the exact numbers, in 2^-32
    WideSum  d_magnitude;          // the sum of their magnitudes
    int      d_positiveZeros = 0;
    int      d_negativeZeros = 0;
    std::pmr::map<double, int> d_values;  // numbers but NaN (zeros as +0)
    DistinctValues             d_ownValues;
    DistinctValues             d_allValues;
    int                        d_ownOdd = 0;  // values the distinct counts cannot key
    int                        d_allOdd = 0;

    // The walk's sum, when the statistics know it.
    std::optional<double> sum() const;

    // The walk's minimum or maximum (none without numbers), when known.
    bool extreme(bool isMin, std::optional<double> *result) const;

    // The walk's distinct count of the own rows or the subtree, when known.
    std::optional<int> distinct(bool all) const;
};

class SummaryStatistics {
  public:
    // What a tracked column keeps.
    enum Kind { e_NUMBERS = 1, e_EXTREMES = 2, e_DISTINCT_OWN = 4, e_DISTINCT_ALL = 8 };

    explicit SummaryStatistics(kyrma::Allocator *basicAllocator = nullptr);
    SummaryStatistics(const SummaryStatistics &)            = delete;
    SummaryStatistics &operator=(const SummaryStatistics &) = delete;
    ~SummaryStatistics();

    // The columns of the standard summaries of `templates` (bound) that
    // the statistics keep; buckets with `typedExtremes` keep no extremes.
    // Forgets every row's values: plan before rows join.
    void plan(const std::vector<const BucketDescriptor *> &templates, bool typedExtremes);

    int numSlots() const { return int(d_columns.size()); }
    int column(int slot) const { return d_columns[std::size_t(slot)].first; }
    int kinds(int slot) const { return d_columns[std::size_t(slot)].second; }

    // The slot of `column`, -1 when it is not kept.
    int slotOf(int column) const;

    // Empty totals for every slot.
    void initTotals(std::pmr::vector<ColumnTotals> *totals,
                    kyrma::Allocator               *allocator) const;

    // `row` joined (or leaves) `bucket`'s own rows: its values are added to
    // the bucket and its ancestors (or taken away).
    void rowJoined(Bucket *bucket, BucketRow *row);
    void rowLeft(Bucket *bucket, BucketRow *row);

    // The base changed the cells `column` .. `column + count - 1` of `row`,
    // now base row `baseRow`.  Nothing while `row`'s bucket is not attached
    // to these statistics.
    void cellsChanged(BucketRow *row, int baseRow, int column, int count);

  private:
    void apply(Bucket *bucket, int slot, const kemd::Datum &value, int sign);
    void releaseValues(BucketRow *row);

    kyrma::Allocator                 *d_allocator_p;
    std::vector<std::pair<int, int>>  d_columns;  // (column, kinds)
    std::vector<int>                  d_slotOfColumn;
    kemma::MultipoolAllocator         d_values;   // the rows' value arrays and blocks
};

}  // namespace tuzg

#endif
