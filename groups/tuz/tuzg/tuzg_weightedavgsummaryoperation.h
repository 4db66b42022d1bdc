#ifndef INCLUDED_TUZG_WEIGHTEDAVGSUMMARYOPERATION
#define INCLUDED_TUZG_WEIGHTEDAVGSUMMARYOPERATION

// The "weighted_average" summary: sum(data * weight) / sum(weight) over
// the rows where both are numbers, 0.0 when the weights sum to 0 (an
// unresolved column reads as no value).
//
// Thread safety: the script thread.

#include <tuzg_summaryoperation.h>

#include <tukp_columnid.h>

#include <string>
#include <string_view>

namespace tuzg {

class WeightedAvgSummaryOperation : public SummaryOperation {
  public:
    WeightedAvgSummaryOperation(int               dataColumnIndex,
                                int               weightColumnIndex,
                                kyrma::Allocator *basicAllocator = nullptr);
    WeightedAvgSummaryOperation(std::string_view  dataColumnName,
                                std::string_view  weightColumnName,
                                kyrma::Allocator *basicAllocator = nullptr);

    void resolveColumns(const tukp::Table &table) override;
    void evaluate(kemd::ManagedDatum *result, Bucket *bucket) override;
    int  numDependentColumns() const override { return 2; }

    // 0: the weight column; otherwise the data column.
    int dependentColumn(int k) const override
    {
        return k == 0 ? d_weightColumnIndex : d_dataColumnIndex;
    }

  private:
    int            d_weightColumnIndex;
    int            d_dataColumnIndex;
    std::string    d_weightColumnName;
    std::string    d_dataColumnName;
    tukp::ColumnId d_weightColumn;
    tukp::ColumnId d_dataColumn;
};

}  // namespace tuzg

#endif
