/*
 * Computes a summary by making the bucket the current record of the template's expression set,
 * reading the compiled handle's value and putting the earlier record back. The dependency queries
 * read the same handle, so they report no columns until it is set.
 */
#include <tuzg_expressionsummaryoperation.h>

#include <tuzg_bucket.h>
#include <tuzg_bucketdescriptor.h>
#include <tuzg_expressioncontainer.h>

#include <tuzr_recordexpressionset.h>
#include <tuzr_recordexpressionsetexpressionhandle.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <kyrma_defaultallocator.h>

namespace tuzg {

ExpressionSummaryOperation::ExpressionSummaryOperation(std::string_view  expression,
                                                       std::string_view  name,
                                                       kyrma::Allocator *basicAllocator)
: d_handle(nullptr)
, d_expression(expression, kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_name(name, kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

void ExpressionSummaryOperation::evaluate(kemd::ManagedDatum *result, Bucket *bucket)
{
    // Holding the shared pointer keeps the set alive for the whole evaluation.
    const std::shared_ptr<tuzr::RecordExpressionSet> set =
        bucket && bucket->d_template_p ? bucket->d_template_p->expressionSet() : nullptr;
    if (!d_handle || !set) {
        result->clear();
        return;
    }
    // This record lives on the stack, so the set must stop pointing at it before the function
    // returns.
    const ExpressionContainer            container(bucket, -1);
    const tuzr::RecordExpressionRecord *previous = set->record();
    set->setRecord(&container);
    // The value has to be read while the container is still the current record.
    result->assign(d_handle->value());
    set->restoreRecord(previous);
}

int ExpressionSummaryOperation::numDependentColumns() const
{
    return d_handle ? int(d_handle->columns().size()) : 0;
}

int ExpressionSummaryOperation::dependentColumn(int k) const
{
    if (!d_handle || k < 0 || k >= int(d_handle->columns().size())) {
        return -1;
    }
    return d_handle->columns()[std::size_t(k)];
}

}  // namespace tuzg
