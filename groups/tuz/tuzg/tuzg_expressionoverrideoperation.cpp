/*
 * Evaluates a compiled expression for one data row of a bucket. The operation holds only the text
 * and a handle; the expression set belongs to the bucket's template and is fetched on each
 * evaluation. The handle must be set before values or dependent columns can be given.
 */
#include <tuzg_expressionoverrideoperation.h>

#include <tuzg_bucket.h>
#include <tuzg_bucketdescriptor.h>
#include <tuzg_bucketrow.h>
#include <tuzg_expressioncontainer.h>

#include <tuzr_recordexpressionset.h>
#include <tuzr_recordexpressionsetexpressionhandle.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <kyrma_defaultallocator.h>

#include <ostream>

namespace tuzg {

ExpressionOverrideOperation::ExpressionOverrideOperation(std::string_view  expression,
                                                         kyrma::Allocator *basicAllocator)
: d_expression(expression, kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_handle(nullptr)
{
}

void ExpressionOverrideOperation::evaluate(kemd::ManagedDatum *result,
                                           Bucket             *bucket,
                                           BucketRow          *row)
{
    const std::shared_ptr<tuzr::RecordExpressionSet> set =
        bucket && bucket->d_template_p ? bucket->d_template_p->expressionSet() : nullptr;
    // A missing handle, set or row gives null, as does a missing bucket or template, which leaves
    // the set null.
    if (!d_handle || !set || !row) {
        result->clear();
        return;
    }
    const ExpressionContainer           container(bucket, row->position());
    // The container is a local object, so the earlier record must be back in place before this
    // returns.
    const tuzr::RecordExpressionRecord *previous = set->record();
    set->setRecord(&container);
    result->assign(d_handle->value());
    set->restoreRecord(previous);
}

int ExpressionOverrideOperation::numDependentColumns() const
{
    // Zero here can mean either that no handle is set or that the expression reads no column.
    return d_handle ? int(d_handle->columns().size()) : 0;
}

int ExpressionOverrideOperation::dependentColumn(int k) const
{
    // Valid positions run from 0 to the count minus one; others give -1, as does a missing handle.
    if (!d_handle || k < 0 || k >= int(d_handle->columns().size())) {
        return -1;
    }
    return d_handle->columns()[std::size_t(k)];
}

std::ostream &
ExpressionOverrideOperation::print(std::ostream &stream, int, int spacesPerLevel) const
{
    if (spacesPerLevel < 0) {
        stream << "Expression Override Column = " << d_expression;
    }
    return stream;
}

}  // namespace tuzg
