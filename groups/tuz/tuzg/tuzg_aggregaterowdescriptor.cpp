/*
 * Collects the cells of one row as they are added, then turns their column ids into table
 * positions in `bind`. `findCell` reads only the map that `bind` fills, so it finds nothing for
 * cells added since.
 */
#include <tuzg_aggregaterowdescriptor.h>

#include <tukp_table.h>

namespace tuzg {

void AggregateRowDescriptor::addCell(int column, int summaryIndex)
{
    d_cells.push_back(Cell{tukp::ColumnId(column), summaryIndex});
}

void AggregateRowDescriptor::addCell(std::string_view columnName, int summaryIndex)
{
    d_cells.push_back(Cell{tukp::ColumnId(columnName), summaryIndex});
}

void AggregateRowDescriptor::bind(const tukp::Table &table)
{
    d_columnMap.clear();
    for (Cell &cell : d_cells) {
        cell.d_column.resolve(table);
        const int column = cell.d_column.resolvedIndex();
        // A column that did not resolve stays in `d_cells` but gets no map entry.
        if (column >= 0) {
            d_columnMap[column] = cell.d_summaryIndex;
        }
    }
}

std::optional<int> AggregateRowDescriptor::findCell(int column) const
{
    const auto found = d_columnMap.find(column);
    if (found == d_columnMap.end()) {
        return std::nullopt;
    }
    return found->second;
}

}  // namespace tuzg
