#ifndef INCLUDED_TUKPI_COLUMNSET
#define INCLUDED_TUKPI_COLUMNSET

// The column descriptions of a stored table (or of a view that keeps its
// own), in order, with an index by name.  It applies the column edits of
// the table protocol (range inserts and deletes, moves in both encodings)
// and keeps the name index exact through them: every column has exactly
// one entry under its current name holding its current index.  Names may
// repeat, the empty name included; `columnIndex` answers the smallest
// index of a name.
//
// Requires: positions and ranges inside the set, as a table's edits are.
// Thread safety: none; one thread at a time.
//
//   tukpi::ColumnSet columns(allocator);
//   const tukp::ColumnInfo price("price", tukp::ColumnType::e_DOUBLE);
//   columns.insertColumns(0, &price, 1);
//   int column = columns.columnIndex("price");   // 0

#include <tukt_indexmove.h>
#include <tukt_indexrange.h>
#include <tukt_span.h>

#include <cstddef>
#include <functional>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace tukp {
class ColumnInfo;
class Table;
}

namespace tukpi {

class ColumnSet {
  public:
    // No columns, on `basicAllocator` (null: the default allocator).
    explicit ColumnSet(kyrma::Allocator *basicAllocator = nullptr);

    ColumnSet(const ColumnSet &)            = delete;
    ColumnSet &operator=(const ColumnSet &) = delete;

    ~ColumnSet();

    int numColumns() const { return int(d_columns.size()); }

    // The description of `index` (inside the set).
    const tukp::ColumnInfo &columnInfo(int index) const
    {
        return *d_columns[index];
    }

    // `insertColumns` of (numColumns, count).
    void appendColumns(int count);

    // Inserts `range.count` columns with an empty name and the type
    // UNKNOWN at `range.position`.
    void insertColumns(const tukt::IndexRange &range);

    // Inserts copies of the `count` descriptions at `infos` at `position`.
    void insertColumns(int position, const tukp::ColumnInfo *infos, int count);

    // Gives column `index` the name and type of `info`.
    void setColumn(int index, const tukp::ColumnInfo &info);

    void removeColumns(const tukt::IndexRange &range);

    // A block move (either direction; a destination inside the block moves
    // nothing).
    void moveColumns(const tukt::IndexMove &move);

    // The new order as the concatenation of `order`'s ranges of the old.
    void moveColumns(tukt::Span<tukt::IndexRange> order);

    void clear();

    // The smallest index of a column named `name`, -1 when there is none.
    int columnIndex(std::string_view name) const;

    // Makes the set a copy of `table`'s column descriptions.
    void assignFromTable(const tukp::Table &table);

  private:
    struct Hash {
        typedef void is_transparent;
        std::size_t operator()(std::string_view name) const
        {
            return std::hash<std::string_view>()(name);
        }
    };
    typedef std::pmr::unordered_multimap<std::pmr::string, int, Hash,
                                         std::equal_to<>>
        NameIndex;

    // Inserts `count` copies of `infos` (null: unnamed columns) at
    // `position`; when an allocation fails the set is as it was.
    void insertMade(int position, const tukp::ColumnInfo *infos, int count);
    // Destroys the first `made` of the `count` columns inserted at
    // `position` and takes all of them out.
    void dropInserted(int position, int made, int count);

    // Entries of index `from` and above move by `delta`.
    void shiftEntries(int from, int delta);
    void eraseEntry(std::string_view name, int index);
    void addEntry(std::string_view name, int index);

    // A copy of `info` (null: unnamed) on the set's allocator.
    tukp::ColumnInfo *make(const tukp::ColumnInfo *info);
    void              destroy(tukp::ColumnInfo *column);

    kyrma::Allocator                   *d_allocator_p;
    // Descriptions by pointer: moves and inserts shift pointers, and every
    // name stays in the set's allocator.
    std::pmr::vector<tukp::ColumnInfo *> d_columns;
    NameIndex                           d_names;
};

}  // namespace tukpi

#endif
