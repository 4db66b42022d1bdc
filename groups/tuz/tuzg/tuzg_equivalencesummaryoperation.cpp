/*
 * Summarises a bucket by one column, giving the first value if the rows agree on it and a fixed
 * fallback if not. An operation built with a name must have its columns resolved against the table
 * before it is evaluated, since both evaluation and the reported dependency use the stored index.
 */
#include <tuzg_equivalencesummaryoperation.h>

#include <tuzg_bucket.h>
#include <tuzg_standardsummaryoperation.h>

#include <kemd_datum.h>

#include <kyrma_defaultallocator.h>

namespace tuzg {

EquivalenceSummaryOperation::EquivalenceSummaryOperation(int                columnIndex,
                                                         const kemd::Datum &failValue,
                                                         kyrma::Allocator  *basicAllocator)
: d_columnIndex(columnIndex)
, d_failValue(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_column(columnIndex, basicAllocator)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
    d_failValue.assign(failValue);
}

// The index stays -1 until resolveColumns finds the name in a table.
EquivalenceSummaryOperation::EquivalenceSummaryOperation(std::string_view   columnName,
                                                         const kemd::Datum &failValue,
                                                         kyrma::Allocator  *basicAllocator)
: d_columnIndex(-1)
, d_failValue(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_column(columnName, basicAllocator)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
    d_failValue.assign(failValue);
}

void EquivalenceSummaryOperation::resolveColumns(const tukp::Table &table)
{
    // An operation built with an index, or with an empty name, keeps the index it has. A name is
    // looked up again on each call, so the index follows a column that has moved.
    if (d_column.kind() == tukp::ColumnId::e_NAME && !d_column.name().empty()) {
        d_column.resolve(table);
        d_columnIndex = d_column.resolvedIndex();
    }
}

void EquivalenceSummaryOperation::evaluate(kemd::ManagedDatum *result, Bucket *bucket)
{
    // The first value goes straight into the result and then serves as the reference for the
    // comparison, so the fail value may replace it only after allEqual has returned. The bucket
    // must not be null.
    StandardSummaryOperation first(d_columnIndex, StandardSummaryOperation::e_FIRST,
                                   d_allocator_p);
    first.evaluate(result, bucket);
    if (!bucket->allEqual(result->datum(), d_columnIndex)) {
        result->assign(d_failValue.datum());
    }
}

}  // namespace tuzg
