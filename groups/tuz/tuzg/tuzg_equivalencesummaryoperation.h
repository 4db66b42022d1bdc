#ifndef INCLUDED_TUZG_EQUIVALENCESUMMARYOPERATION
#define INCLUDED_TUZG_EQUIVALENCESUMMARYOPERATION

// The "equivalence" summary: the column's value when every row below the
// bucket holds the same value (the first row's), else the fail value.
//
// Thread safety: the script thread.

#include <tuzg_summaryoperation.h>

#include <tukp_columnid.h>

#include <kemd_manageddatum.h>

#include <string_view>

namespace tuzg {

class EquivalenceSummaryOperation : public SummaryOperation {
  public:
    EquivalenceSummaryOperation(int                columnIndex,
                                const kemd::Datum &failValue,
                                kyrma::Allocator  *basicAllocator = nullptr);
    EquivalenceSummaryOperation(std::string_view   columnName,
                                const kemd::Datum &failValue,
                                kyrma::Allocator  *basicAllocator = nullptr);

    void resolveColumns(const tukp::Table &table) override;
    void evaluate(kemd::ManagedDatum *result, Bucket *bucket) override;
    int  numDependentColumns() const override { return 1; }
    int  dependentColumn(int) const override { return d_columnIndex; }

  private:
    int                d_columnIndex;
    kemd::ManagedDatum d_failValue;
    tukp::ColumnId     d_column;
    kyrma::Allocator  *d_allocator_p;
};

}  // namespace tuzg

#endif
