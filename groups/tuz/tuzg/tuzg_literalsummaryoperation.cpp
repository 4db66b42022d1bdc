/*
 * Gives the same value for each bucket and keeps a target column, set by index or by a name that
 * `resolveColumns` turns into one.
 */
#include <tuzg_literalsummaryoperation.h>

#include <tukp_table.h>

#include <kyrma_defaultallocator.h>

namespace tuzg {

LiteralSummaryOperation::LiteralSummaryOperation(const kemd::Datum &value,
                                                 kyrma::Allocator  *basicAllocator)
: d_value(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_writeDown(false)
, d_columnIndex(-1)
, d_column(basicAllocator)
{
    d_value.assign(value);
}

void LiteralSummaryOperation::resolveColumns(const tukp::Table &table)
{
    // Without a name, an index given through `setColumnIndex` stays; with one, the resolved index
    // replaces it.
    if (!d_columnName.empty()) {
        d_column.resolve(table);
        d_columnIndex = d_column.resolvedIndex();
    }
}

void LiteralSummaryOperation::evaluate(kemd::ManagedDatum *result, Bucket *)
{
    result->assign(d_value.datum());
}

int LiteralSummaryOperation::writeAction(const kemd::Datum &)
{
    return d_writeDown ? e_WRITE_DOWN : e_STORE;
}

void LiteralSummaryOperation::setColumnName(std::string_view name)
{
    d_columnName = name;
    // The new id is unresolved: `d_columnIndex` keeps its old value until `resolveColumns` runs.
    d_column     = tukp::ColumnId(name, d_column.allocator());
}

void LiteralSummaryOperation::setColumnIndex(int index)
{
    d_columnIndex = index;
}

}  // namespace tuzg
