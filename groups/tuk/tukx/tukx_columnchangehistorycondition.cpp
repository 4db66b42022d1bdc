/*
 * Decides from two states of a row and the set of updated columns whether a watched column was
 * touched or took a new value. The `addColumn` calls only gather requests in `d_columns`; `attach`
 * turns them into the index ranges of `d_resolved`. `isTriggered` and `appendColumns` look at
 * those ranges alone, so a column added after `attach` has no effect until the next one.
 */
#include <tukx_columnchangehistorycondition.h>

#include <tukp_datarow.h>
#include <tukp_table.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_defaultallocator.h>

namespace tukx {
namespace {

// Whether `column` lies in a range of `set`.
bool inRanges(const tukp::IndexRangeSet &set, int column)
{
    // The early exit needs ascending ranges: with {1, 1} and {4, 2}, column 3 passes the first and
    // stops at the second.
    for (const tukt::IndexRange range : set) {
        if (column < range.position) {
            return false;
        }
        if (column < range.position + range.count) {
            return true;
        }
    }
    return false;
}

// Whether two ranges share a position.
bool overlaps(const tukt::IndexRange &a, const tukt::IndexRange &b)
{
    // Ends are exclusive, so neighbours do not overlap: {0, 1} and {1, 1} fail on 1 < 0 + 1.
    return a.position < b.position + b.count && b.position < a.position + a.count;
}

}  // namespace

ColumnChangeHistoryCondition::ColumnChangeHistoryCondition(
    kyrma::Allocator *basicAllocator)
: triggerMode(1)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_columns(d_allocator_p)
, d_resolved(d_allocator_p)
{
}

ColumnChangeHistoryCondition::~ColumnChangeHistoryCondition() = default;

void ColumnChangeHistoryCondition::addColumn(std::string_view name)
{
    d_columns.push_back(tukp::ColumnId(name, d_allocator_p));
}

void ColumnChangeHistoryCondition::addColumn(int index)
{
    d_columns.push_back(tukp::ColumnId(index, d_allocator_p));
}

int ColumnChangeHistoryCondition::attach(const tukp::Table &table)
{
    // Indexes from an earlier table layout must not survive a repeated `attach`.
    d_resolved.clear();
    for (tukp::ColumnId &column : d_columns) {
        column.resolve(table);
        // An unresolved column stays in `d_columns`, so a later `attach` tries it again.
        if (column.resolvedIndex() >= 0) {
            d_resolved.add(tukt::IndexRange{column.resolvedIndex(), 1});
        }
    }
    // Counts requests, including duplicates and unresolved ones, so it can exceed the number of
    // columns in `d_resolved`.
    return int(d_columns.size());
}

bool ColumnChangeHistoryCondition::isTriggered(kemd::ManagedDatum *,
                                               const tukp::DataRow       &previous,
                                               const tukp::DataRow       &current,
                                               const tukp::IndexRangeSet &changed)
{
    // This mode never reads the rows, so writing the same value again fires too.
    if (triggerMode == 0) {
        for (const tukt::IndexRange watched : d_resolved) {
            for (const tukt::IndexRange range : changed) {
                if (overlaps(watched, range)) {
                    return true;
                }
            }
        }
        return false;
    }
    if (triggerMode != 1) {
        return false;
    }
    // One buffer for each row, since both values are in use at once in the comparison below.
    kemd::ManagedDatum before;
    kemd::ManagedDatum after;
    for (const tukt::IndexRange watched : d_resolved) {
        for (int c = watched.position; c < watched.position + watched.count;
             ++c) {
            // A value that differs in a column not reported as updated does not count.
            if (!inRanges(changed, c)) {
                continue;
            }
            if (c >= previous.numColumns() || c >= current.numColumns()) {
                continue;  // not in the rows: nothing to compare
            }
            if (!(*previous.value(&before, c) == *current.value(&after, c))) {
                return true;
            }
        }
    }
    return false;
}

void ColumnChangeHistoryCondition::appendColumns(
    std::pmr::vector<int> *columns) const
{
    for (const tukt::IndexRange range : d_resolved) {
        for (int c = range.position; c < range.position + range.count; ++c) {
            columns->push_back(c);
        }
    }
}

}  // namespace tukx
