/*
 * Gathers column indexes from the bucketizers along a path into a sorted set, or into one flag
 * that stands for all columns, and tests cell ranges against them.
 */
#include <tuzg_columndependencytracker.h>

#include <tuzg_bucketdescriptor.h>
#include <tuzg_bucketizer.h>

namespace tuzg {

ColumnDependencyTracker::ColumnDependencyTracker(const Path &path)
: d_path(path)
, d_allColumns(false)
{}

void ColumnDependencyTracker::addColumns(const std::vector<int> &columns)
{
    for (const int column : columns) {
        if (column == -1) {
            // The flag covers whatever the set held, and entries after the -1 are not read.
            d_columns.clear();
            d_allColumns = true;
            return;
        }
        d_columns.insert(column);
    }
}

void ColumnDependencyTracker::collectFromPath()
{
    std::vector<int> columns;
    for (const BucketDescriptor *step : d_path) {
        // Null steps and steps without a subgroup bucketizer add nothing.
        if (const Bucketizer *bucketizer = step ? step->subgroupBucketizer() : nullptr) {
            bucketizer->collectColumns(&columns);
        }
    }
    addColumns(columns);
}

void ColumnDependencyTracker::clear()
{
    d_columns.clear();
    d_allColumns = false;
}

bool ColumnDependencyTracker::touches(const tukt::CellRange &cells) const
{
    if (d_allColumns) {
        return true;
    }
    // The smallest tracked column at or after the range start decides: with {1, 3}, start 2 and
    // count 1, it is 3, past the last column 2, so there is no overlap.
    const auto first = d_columns.lower_bound(cells.columnStart);
    return first != d_columns.end()
           && *first <= cells.columnStart + cells.columnCount - 1;
}

}  // namespace tuzg
