/*
 * Presents a row in which chosen columns are computed by expressions and the rest are read from a
 * default row. Adding an expression only stores it; rebuild compiles the stored ones against the
 * attached table and fills a map from column index to handle, which value consults first. evaluate
 * stores the rows and the count that later value calls use, so it has to run before them for each
 * snapshot. The record set owns the handles, so the pointers in the map and in the entries are
 * good only as long as that set lives.
 */
#include <tuzx_expressionhistorysnapshotrow.h>

#include <tuzx_expressionsetutil.h>

#include <tuzr_datarowexpressionrecord.h>
#include <tuzz_lumoenvironment.h>

#include <tukp_table.h>

#include <kemd_manageddatum.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_sharedptrutil.h>

namespace tuzx {

// The cast is unchecked: the memory resource must be a kyrma::Allocator, as d_allocator_p is for
// the entries of d_snapshotExpressions.
ExpressionHistorySnapshotRow::SnapshotExpression::SnapshotExpression(
    const allocator_type &allocator)
: column(static_cast<kyrma::Allocator *>(allocator.resource()))
, text(allocator)
{
}

// Also used by the vector when it grows, with the vector's own allocator. The handle is copied as
// a plain pointer because the set owns it.
ExpressionHistorySnapshotRow::SnapshotExpression::SnapshotExpression(
    const SnapshotExpression &original,
    const allocator_type     &allocator)
: column(original.column, static_cast<kyrma::Allocator *>(allocator.resource()))
, text(original.text, allocator)
, handle(original.handle)
{
}

ExpressionHistorySnapshotRow::ExpressionHistorySnapshotRow(
    int                                      namespaceId,
    kyrma::Allocator                        *basicAllocator,
    kyrma::ManagedPtr<tuzz::LumoEnvironment> environment)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_environment_sp(kyrma::SharedPtrUtil::toShared(std::move(environment),
                                                  d_allocator_p))
, d_namespaceId(namespaceId)
, d_table_p(nullptr)
, d_snapshotExpressions(d_allocator_p)
, d_columnHandles(d_allocator_p)
, d_rebuildPending(false)
, d_currentRow_p(nullptr)
, d_previousRow_p(nullptr)
, d_segment_p(nullptr)
, d_snapshotNumber(kemd::Datum::createNull())
, d_defaultRowType(0)
{
}

ExpressionHistorySnapshotRow::~ExpressionHistorySnapshotRow() = default;

void ExpressionHistorySnapshotRow::addSnapshotExpression(std::string_view column,
                                                         std::string_view text)
{
    SnapshotExpression &entry = d_snapshotExpressions.emplace_back();
    entry.column              = tukp::ColumnId(column, d_allocator_p);
    entry.text.assign(text);
    d_rebuildPending = true;
}

void ExpressionHistorySnapshotRow::clearSnapshotExpressions()
{
    // With the map empty, value does not touch the set, which is null from here until the next
    // rebuild.
    d_columnHandles.clear();
    d_snapshotExpressions.clear();
    d_recordSet_sp.reset();
    d_rebuildPending = false;
}

void ExpressionHistorySnapshotRow::attach(const tukp::Table &table)
{
    // Kept for later rebuilds, so the table must stay alive until another one is attached.
    d_table_p = &table;
    rebuild();
}

void ExpressionHistorySnapshotRow::evaluate(const tukp::DataRow &current,
                                            const tukp::DataRow &previous,
                                            const tukp::Table   &history,
                                            double               snapshotCount)
{
    d_currentRow_p   = &current;
    d_previousRow_p  = &previous;
    d_segment_p      = &history;
    // Overwritten in place: the accessor made in rebuild holds the address of this member, so a
    // new count needs no rebuild.
    d_snapshotNumber = kemd::Datum::createDouble(snapshotCount);
    // Without a table rebuild returns early and the mark stays set, so the next call tries again.
    if (d_rebuildPending) {
        rebuild();
    }
}

const kemd::Datum *ExpressionHistorySnapshotRow::value(kemd::ManagedDatum *buffer,
                                                       int column) const
{
    if (!d_currentRow_p) {
        buffer->clear();
        return &buffer->datum();
    }
    if (!d_columnHandles.empty()) {
        const auto found = d_columnHandles.find(column);
        if (found != d_columnHandles.end()) {
            const tuzr::DataRowExpressionRecord record(d_currentRow_p);
            const tuzr::RecordExpressionRecord *saved = d_recordSet_sp->record();
            d_recordSet_sp->setRecord(&record);
            const kemd::Datum *result = &found->second->value();
            // The value stays cached in the handle until the next record;
            // the stack record must not stay current.
            d_recordSet_sp->restoreRecord(saved);
            // Points to the handle's value and not into buffer, so it must be used before the
            // handle is read for another record or the set is replaced.
            return result;
        }
    }
    // Concerns only columns without an expression; expressions read the current row whatever the
    // type.
    const tukp::DataRow *row = d_defaultRowType == 1 ? d_previousRow_p : d_currentRow_p;
    return row->value(buffer, column);
}

int ExpressionHistorySnapshotRow::numColumns() const
{
    return d_currentRow_p ? d_currentRow_p->numColumns() : 0;
}

void ExpressionHistorySnapshotRow::rebuild()
{
    if (!d_table_p) {
        return;   // nothing to compile against until a table is attached
    }
    d_recordSet_sp = ExpressionSetUtil::makeSet(d_namespaceId, d_environment_sp,
                                                d_allocator_p, "d_recordSet_sp");
    // The handles in the map belong to the set just replaced and may be gone, so they are dropped
    // without being followed.
    d_columnHandles.clear();
    for (SnapshotExpression &entry : d_snapshotExpressions) {
        // An entry skipped below must not keep a handle of the old set.
        entry.handle = nullptr;
        entry.column.resolve(*d_table_p);
        const int index = entry.column.resolvedIndex();
        if (index >= 0 && ExpressionSetUtil::isWhole(entry.text)) {
            entry.handle = d_recordSet_sp->addExpression(entry.text.c_str());
            // emplace leaves an existing key alone: of two expressions for column 1, the second is
            // compiled but value does not find it.
            d_columnHandles.emplace(index, entry.handle);   // the first stays
        }
    }
    d_recordSet_sp->addVariable("__snapshotRowNum",
                                ExpressionSetUtil::datumAccessor(&d_snapshotNumber));
    // Passing the columns compiles the expressions, so it follows their registration and that of
    // the variable.
    d_recordSet_sp->setColumns(ExpressionSetUtil::columnNames(*d_table_p));
    d_rebuildPending = false;
}

}  // namespace tuzx
