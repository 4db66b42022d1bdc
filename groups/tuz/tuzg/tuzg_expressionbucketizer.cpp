/*
 * Evaluates two expressions against one table row to choose its group value and template. The
 * first bind creates the expression set, compiles both texts and keeps their handles; later binds
 * only refresh the column names. Each bucketize call lends the set a temporary record of the row
 * and bucket, reads both handles and puts the earlier record back. The columns the handles report
 * serve as the dependency list, with -1 when there are none.
 */
#include <tuzg_expressionbucketizer.h>

#include <tuzg_bucket.h>
#include <tuzg_tablerowexpressionrecordcontainer.h>

#include <tuzr_recordexpressionset.h>
#include <tuzr_recordexpressionsetexpressionhandle.h>
#include <tuzz_lumoenvironment.h>

#include <tukp_columninfo.h>
#include <tukp_table.h>

#include <mefma_taggedallocatorutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_sharedptrutil.h>

#include <algorithm>

namespace tuzg {

ExpressionBucketizer::ExpressionBucketizer(
                            std::string_view                       groupBy,
                            std::string_view                       templateId,
                            int                                    namespaceId,
                            kyrma::Allocator                      *basicAllocator,
                            std::shared_ptr<tuzz::LumoEnvironment> environment)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_environment(std::move(environment))
, d_namespaceId(namespaceId)
, d_groupBy(groupBy)
, d_templateId(templateId)
, d_templateHandle_p(nullptr)
, d_groupHandle_p(nullptr)
, d_table_p(nullptr)
{}

ExpressionBucketizer::~ExpressionBucketizer() = default;

void ExpressionBucketizer::bind(const tukp::Table &table)
{
    // Compilation happens once. The handles are plain pointers obtained from this set, so
    // replacing the set would mean fetching them again.
    if (!d_expressionSet) {
        kyrma::Allocator *setAllocator = kyrma::DefaultAllocator::orDefault(
            mefma::TaggedAllocatorUtil::allocatorFor(d_allocator_p,
                                                     "d_recordExpressionSet_sp"));
        d_expressionSet = std::allocate_shared<tuzr::RecordExpressionSet>(
            std::pmr::polymorphic_allocator<tuzr::RecordExpressionSet>(setAllocator),
            d_namespaceId,
            d_environment ? kyrma::SharedPtrUtil::toManaged(d_environment, setAllocator)
                          : kyrma::ManagedPtr<tuzz::LumoEnvironment>(),
            nullptr,
            setAllocator);
        d_templateHandle_p = d_expressionSet->addExpression(d_templateId.c_str());
        d_groupHandle_p    = d_expressionSet->addExpression(d_groupBy.c_str());
        d_expressionSet->addVariable(
            "__nodeDepth",
            [](kemd::ManagedDatum *result, const tuzr::RecordExpressionRecord *record) {
                // The variable learns the bucket from the current record. If there is no record,
                // it is of another type, or it carries no bucket, the depth is -1.
                const auto *container =
                    dynamic_cast<const TableRowExpressionRecordContainer *>(record);
                const Bucket *bucket = container ? container->bucket() : nullptr;
                result->assign(kemd::Datum::createInteger(bucket ? bucket->depth() : -1));
            });
    }
    // The names are passed in index order on each bind, so that the set can match names to
    // positions after columns have been added or moved.
    std::vector<std::string> names;
    names.reserve(std::size_t(table.numColumns()));
    for (int c = 0; c < table.numColumns(); ++c) {
        names.emplace_back(table.columnInfo(c).name);
    }
    d_expressionSet->setColumns(names);
    d_table_p = &table;
}

void ExpressionBucketizer::bucketize(kemd::ManagedDatum *templateId,
                                     kemd::ManagedDatum *groupValue,
                                     const TableRow     &row,
                                     Bucket             *bucket)
{
    // Before the first bind there are no handles to read, so both results become null.
    if (!d_expressionSet) {
        templateId->clear();
        groupValue->clear();
        return;
    }
    const TableRowExpressionRecordContainer record(&row, bucket);
    // The set has a single current record, so the one in place is remembered and restored. Leaving
    // the new one there would keep a pointer to a local object that is gone after the return.
    const tuzr::RecordExpressionRecord     *previous = d_expressionSet->record();
    d_expressionSet->setRecord(&record);
    templateId->assign(d_templateHandle_p->value());
    groupValue->assign(d_groupHandle_p->value());
    // The record lives on this stack frame only.
    d_expressionSet->restoreRecord(previous);
}

bool ExpressionBucketizer::dependsOnColumns(const tukt::IndexRange &) const
{
    // The answer is yes for any range, even for columns that neither expression reads;
    // collectColumns gives the narrower list.
    return true;
}

void ExpressionBucketizer::collectColumns(std::vector<int> *columns) const
{
    // Both expressions may read the same column, so the lists are merged, sorted and stripped of
    // duplicates: columns {0} and {0, 2} give {0, 2}.
    std::vector<int> used;
    for (const auto *handle : {d_templateHandle_p, d_groupHandle_p}) {
        if (handle) {
            used.insert(used.end(), handle->columns().begin(), handle->columns().end());
        }
    }
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    // No known columns, either before the first bind or because the expressions read none, is
    // reported as -1. ColumnDependencyTracker takes that as every column, so rows are placed again
    // too often rather than too seldom.
    if (used.empty()) {
        columns->push_back(-1);
        return;
    }
    columns->insert(columns->end(), used.begin(), used.end());
}

}  // namespace tuzg
