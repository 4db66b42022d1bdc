/*
 * Detects when the value of an expression over a row differs from the one last recorded for that
 * row. attach compiles the text against the table's column names; isTriggered then lends the
 * current row to the record set, reads the handle and compares the result with the state the
 * caller passes in. The old state is first copied to d_lastValue, the one place `__lastValue`
 * reads from, so a single condition can serve many rows.
 */
#include <tuzx_expressionhistorycondition.h>

#include <tuzx_expressionsetutil.h>

#include <tuzr_datarowexpressionrecord.h>
#include <tuzz_lumoenvironment.h>

#include <tukp_table.h>

#include <kemd_datum.h>
#include <kyrma_defaultallocator.h>

namespace tuzx {

ExpressionHistoryCondition::ExpressionHistoryCondition(
    std::string_view                       expression,
    int                                    namespaceId,
    kyrma::Allocator                      *basicAllocator,
    std::shared_ptr<tuzz::LumoEnvironment> environment)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_expression(expression, d_allocator_p)
, d_environment_sp(std::move(environment))
, d_namespaceId(namespaceId)
, d_handle_p(nullptr)
, d_lastValue(d_allocator_p)
{
}

ExpressionHistoryCondition::~ExpressionHistoryCondition() = default;

int ExpressionHistoryCondition::attach(const tukp::Table &table)
{
    if (!ExpressionSetUtil::isWhole(d_expression)) {
        return 0;   // no set: never fires
    }
    if (!d_recordSet_sp) {
        d_recordSet_sp = ExpressionSetUtil::makeSet(d_namespaceId, d_environment_sp,
                                                    d_allocator_p, "d_recordSet_sp");
        d_handle_p = d_recordSet_sp->addExpression(d_expression.c_str());
        // The first registration of a name holds, so registering again at
        // later calls would change nothing.
        d_recordSet_sp->addVariable(
            "__lastValue", ExpressionSetUtil::datumAccessor(&d_lastValue.datum()));
    }
    // Outside the block above, so a later attach compiles for the new columns while the first
    // handle stays in use.
    d_recordSet_sp->setColumns(ExpressionSetUtil::columnNames(table));
    return 0;
}

bool ExpressionHistoryCondition::isTriggered(kemd::ManagedDatum *state,
                                             const tukp::DataRow &,
                                             const tukp::DataRow       &current,
                                             const tukp::IndexRangeSet &)
{
    if (!d_handle_p) {
        return false;
    }
    // Must precede the evaluation, since the accessor registered in attach points into
    // d_lastValue.
    d_lastValue = *state;

    const tuzr::DataRowExpressionRecord record(&current);
    const tuzr::RecordExpressionRecord *saved = d_recordSet_sp->record();
    d_recordSet_sp->setRecord(&record);
    const kemd::Datum &value   = d_handle_p->value();
    const bool         changed = !(value == d_lastValue.datum());
    if (changed) {
        state->assign(value);
    }
    // The record lives in this stack frame, so the set must not go on pointing to it.
    d_recordSet_sp->restoreRecord(saved);
    // d_lastValue still holds the old value here, while *state may already hold the new one.
    return changed && d_lastValue.datum().type() != kemd::Datum::e_NIL;
}

void ExpressionHistoryCondition::appendColumns(std::pmr::vector<int> *columns) const
{
    if (d_handle_p) {
        const std::vector<int> &used = d_handle_p->columns();
        columns->insert(columns->end(), used.begin(), used.end());
    }
}

}  // namespace tuzx
