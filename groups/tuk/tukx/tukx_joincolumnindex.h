#ifndef INCLUDED_TUKX_JOINCOLUMNINDEX
#define INCLUDED_TUKX_JOINCOLUMNINDEX

// The rows of a table that hold a given value in one column, kept in step
// with the table's events: an ordered map from each distinct value (an
// owned clone) to the ascending list of its rows, and per row the entry
// that holds it.  Row deletes, moves and inserts patch the per-row vector
// and then rebuild the lists in one linear pass; cell updates re-key only
// the updated rows of rectangles that touch the column; only a change of
// the table's columns rebuilds, re-resolving the column by name.  A name
// the table lacks leaves the index empty until a column change brings it.
//
// Events of either moves encoding are read (range moves are turned into
// triples first).  Thread safety: one thread at a time, the table's.
//
//   tukx::JoinColumnIndex index(&table, "key", allocator);
//   index.build();
//   for (int row : index.rowsForKey(kemd::Datum::createInteger(7))) { ... }
//   index.processEvent(event);   // from the table's observer

#include <tukx_joinkey.h>

#include <map>
#include <memory_resource>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kemd {
class Datum;
class ManagedDatum;
}
namespace kyrma {
class Allocator;
}
namespace tukp {
class Table;
}
namespace tukt {
struct TableEvent;
}

namespace tukx {

class JoinColumnIndex {
  public:
    using RowList = std::pmr::vector<int>;
    using Map     = std::pmr::map<JoinKey, RowList, JoinKey::Less>;
    using Entry   = Map::value_type;
    using EntryIt = Map::iterator;

    // Unbuilt (column -1, no entries) over `table`, not owned.
    JoinColumnIndex(const tukp::Table *table,
                    std::string_view   columnName,
                    kyrma::Allocator  *basicAllocator = nullptr);
    // The table, name and column of `other`; no entries until built.
    JoinColumnIndex(const JoinColumnIndex &other,
                    kyrma::Allocator      *basicAllocator = nullptr);
    JoinColumnIndex &operator=(const JoinColumnIndex &) = delete;
    ~JoinColumnIndex();

    // Empties the index, resolves the column by name and indexes every row.
    void build();

    // The ascending rows holding `key`; the one shared empty list when none
    // does.
    const RowList &rowsForKey(const kemd::Datum &key) const;

    // Brings the index up to date with one event of the table (delivered
    // after the table changed).
    void processEvent(const tukt::TableEvent &event);

    int              column() const { return d_column; }
    std::string_view columnName() const { return d_columnName; }
    // The number of distinct values.
    int numKeys() const { return int(d_entries.size()); }
    // The number of rows indexed.
    int numRows() const { return int(d_rowEntries.size()); }
    // The key of row `row`'s entry (in range).
    const kemd::Datum &keyOfRow(int row) const
    {
        return d_rowEntries[row]->first.value();
    }
    const Map &entries() const { return d_entries; }

    // Whether every invariant holds: one entry per row, each row in exactly
    // the list of its entry, lists ascending and not empty.
    bool isConsistent() const;

  private:
    void   clear();
    EntryIt entryFor(const kemd::Datum &value);
    void   indexRow(int row, kemd::ManagedDatum *scratch);
    void   applyRowChanges(const tukt::TableEvent &event,
                           kemd::ManagedDatum     *scratch);
    void   rekeyRows(int start, int count, kemd::ManagedDatum *scratch);
    void   removeFromEntry(EntryIt entry, int row);
    void   rebuildLists();

    kyrma::Allocator          *d_allocator_p;
    const tukp::Table         *d_table_p;
    std::pmr::string           d_columnName;
    int                        d_column;
    Map                        d_entries;
    std::pmr::vector<EntryIt>  d_rowEntries;  // erasable without a search
};

}  // namespace tukx

#endif
