#ifndef INCLUDED_TUKS_SIMPLESORTCRITERION
#define INCLUDED_TUKS_SIMPLESORTCRITERION

// The simple first-generation sort criterion: one column, one comparator
// (tukt_manageddatumcomparator.h, chosen by comparator type), one
// direction.  Its cache holds a clone of the row's cell; `compare` returns
// the comparator's answer, negated when descending (so NIL, first in every
// ascending order, comes last).  An unresolved column (a name the table
// lacks) makes it neutral: every pair compares 0.
//
// Thread safety: one thread at a time.
//
//   tuks::SimpleSortCriterion criterion(allocator);
//   criterion.setColumn("price");
//   criterion.setComparatorType(tukt::e_NUMERICAL);
//   criterion.d_ascending = false;

#include <tuks_sortcriterion.h>

#include <tukp_columnid.h>
#include <tukt_manageddatumcomparator.h>

#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>

#include <string_view>

namespace tuks {

// The cache of a simple criterion: the row's cell value (NIL when made).
class SimpleSortCriterion_Cache : public SortCriterionCache {
  public:
    explicit SimpleSortCriterion_Cache(kyrma::Allocator *allocator)
    : d_value(allocator)
    {}

    kemd::ManagedDatum d_value;
};

class SimpleSortCriterion : public SortCriterion {
  public:
    // No column, ascending, strict comparator, on `basicAllocator`.
    explicit SimpleSortCriterion(kyrma::Allocator *basicAllocator = nullptr);
    SimpleSortCriterion(const SimpleSortCriterion &)            = delete;
    SimpleSortCriterion &operator=(const SimpleSortCriterion &) = delete;
    ~SimpleSortCriterion() override;

    // Replace the column reference (left unresolved).
    void setColumn(std::string_view name);
    void setColumn(int index);

    // Stores `type` and makes its comparator (strict for any value not
    // listed, the lexicographical one caseless).
    void setComparatorType(int type);

    int                                  comparatorType() const;
    const tukp::ColumnId                &column() const { return d_column; }
    const tukt::ManagedDatumComparator  &comparator() const;

    void resolve(const tukp::Table &table) override;
    int  compare(const tukp::RowRef       &rowA,
                 const tukp::RowRef       &rowB,
                 const SortCriterionCache *cacheA,
                 const SortCriterionCache *cacheB) const override;
    void updateCache(SortCriterionCache       *&cache,
                     const tukp::IndexRangeSet *columns,
                     const tukp::RowRef        &row,
                     kyrma::Allocator          *allocator) const override;
    void collectColumns(std::pmr::vector<int> *columns) const override;

    // One complete word: the cached number's image
    // (`tukt::ComparatorUtil::numberPrefix`, equal only for numbers that
    // tie), reversed when descending; none for other values.
    int keyPrefix(const SortCriterionCache *cache,
                  std::uint64_t            *words,
                  int                       room,
                  bool                     *complete) const override;

  private:
    tukp::ColumnId                                  d_column;

  public:
    bool d_ascending = true;  // set directly by the configuration

  private:
    int                                             d_comparatorType = 0;
    kyrma::ManagedPtr<tukt::ManagedDatumComparator> d_comparator;
};

}  // namespace tuks

#endif
