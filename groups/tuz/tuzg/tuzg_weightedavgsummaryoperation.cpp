/*
 * Divides a sum of data times weight by the sum of the weights, both gathered by the bucket. The
 * columns are given either by index, usable at once, or by name, which reads as unresolved until
 * resolveColumns has looked it up in a table.
 */
#include <tuzg_weightedavgsummaryoperation.h>

#include <tuzg_bucket.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

namespace tuzg {

// The stored names stay empty, and that is what makes resolveColumns leave these indices alone.
WeightedAvgSummaryOperation::WeightedAvgSummaryOperation(int               dataColumnIndex,
                                                         int               weightColumnIndex,
                                                         kyrma::Allocator *basicAllocator)
: d_weightColumnIndex(weightColumnIndex)
, d_dataColumnIndex(dataColumnIndex)
, d_weightColumn(basicAllocator)
, d_dataColumn(basicAllocator)
{
}

WeightedAvgSummaryOperation::WeightedAvgSummaryOperation(std::string_view  dataColumnName,
                                                         std::string_view  weightColumnName,
                                                         kyrma::Allocator *basicAllocator)
: d_weightColumnIndex(-1)
, d_dataColumnIndex(-1)
, d_weightColumnName(weightColumnName)
, d_dataColumnName(dataColumnName)
, d_weightColumn(weightColumnName, basicAllocator)
, d_dataColumn(dataColumnName, basicAllocator)
{
}

// Each call looks the names up again, so the indices follow the table passed last. evaluate and
// dependentColumn read only the cached indices.
void WeightedAvgSummaryOperation::resolveColumns(const tukp::Table &table)
{
    if (!d_weightColumnName.empty()) {
        d_weightColumn.resolve(table);
        d_weightColumnIndex = d_weightColumn.resolvedIndex();
    }
    if (!d_dataColumnName.empty()) {
        d_dataColumn.resolve(table);
        d_dataColumnIndex = d_dataColumn.resolvedIndex();
    }
}

void WeightedAvgSummaryOperation::evaluate(kemd::ManagedDatum *result, Bucket *bucket)
{
    double weighted = 0.0;
    double total    = 0.0;
    if (d_dataColumnIndex >= 0 && d_weightColumnIndex >= 0) {
        // Skipped when either index is negative, which leaves both sums at 0.
        bucket->weightedSums(&weighted, &total, d_dataColumnIndex, d_weightColumnIndex);
    }
    result->assign(kemd::Datum::createDouble(total == 0.0 ? 0.0 : weighted / total));
}

}  // namespace tuzg
