#ifndef INCLUDED_TUZG_AGGREGATEROWDESCRIPTOR
#define INCLUDED_TUZG_AGGREGATEROWDESCRIPTOR

// One header or footer row of a group template: its cells, each a source
// column (by name or index) shown as the summary of the given index, and,
// after `bind`, the map from resolved column to cell (a later cell for the
// same column replaces an earlier one).
//
// Thread safety: the script thread.

#include <tukp_columnid.h>

#include <map>
#include <optional>
#include <string_view>
#include <vector>

namespace tukp {
class Table;
}

namespace tuzg {

class AggregateRowDescriptor {
  public:
    struct Cell {
        tukp::ColumnId d_column;
        int            d_summaryIndex = -1;
    };

    void addCell(int column, int summaryIndex);
    void addCell(std::string_view columnName, int summaryIndex);

    // Resolves every cell against `table` and rebuilds the column map.
    void bind(const tukp::Table &table);

    // The summary index of `column`'s cell, nothing without one.
    std::optional<int> findCell(int column) const;

    const std::vector<Cell>     &cells() const { return d_cells; }
    const std::map<int, int>    &columnMap() const { return d_columnMap; }

  private:
    std::vector<Cell>  d_cells;
    std::map<int, int> d_columnMap;  // resolved column -> summary index
};

}  // namespace tuzg

#endif
