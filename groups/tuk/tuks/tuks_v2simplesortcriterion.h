#ifndef INCLUDED_TUKS_V2SIMPLESORTCRITERION
#define INCLUDED_TUKS_V2SIMPLESORTCRITERION

// The simple second-generation sort criterion: one column, one compare
// function of tukt_comparatorutil.h (chosen by comparator type), one
// direction (+1 ascending, -1 descending).  It reads each row's value for
// the column through that row's own column map, keeps no properties, and
// is neutral (0) while its column is unresolved.
//
// Thread safety: one thread at a time.
//
//   tuks::v2::SimpleSortCriterion criterion(allocator);
//   criterion.setColumn("price");
//   criterion.setComparatorType(tukt::e_NUMERICAL);
//   criterion.d_direction = -1;

#include <tuks_v2sortcriterion.h>

#include <tukp_columnid.h>
#include <tukt_comparatorutil.h>

#include <string_view>

namespace tuks {
namespace v2 {

class SimpleSortCriterion : public SortCriterion {
  public:
    explicit SimpleSortCriterion(kyrma::Allocator *basicAllocator = nullptr);

    void setColumn(std::string_view name);
    void setColumn(int index);

    // Stores `type` and picks its compare function (strict for any value
    // not listed).
    void setComparatorType(int type);

    int                             comparatorType() const { return d_comparatorType; }
    tukt::ComparatorUtil::CompareFunction compareFunction() const
    {
        return d_compareFunction;
    }
    const tukp::ColumnId &column() const { return d_column; }

    void             resolve(const tukp::Table &table,
                             std::pmr::set<int> *columns) override;
    PropertyUpdater *propertyUpdater() override { return nullptr; }
    int              compare(const RowView      &rowA,
                             const RowView      &rowB,
                             const PropertySpan &propertiesA,
                             const PropertySpan &propertiesB) override;

    // With the strict compare function: over values the strict order is
    // weak for (tukt_datumorderingvisitor.h), whatever the direction.
    bool isWeakOrderOver(const kemd::Datum &value) const override;

    // The direction while the strict compare function orders a resolved
    // column one way or the other (a direction of 1 or -1).
    int strictOrderDirection() const override;

  private:
    tukp::ColumnId d_column;
    int            d_comparatorType = 0;

  public:
    int d_direction = 1;  // set directly by the configuration

  private:
    tukt::ComparatorUtil::CompareFunction d_compareFunction =
        &tukt::ComparatorUtil::compareStrict;
};

}  // namespace v2
}  // namespace tuks

#endif
