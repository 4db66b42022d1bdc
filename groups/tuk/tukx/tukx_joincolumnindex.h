#ifndef INCLUDED_TUKX_JOINCOLUMNINDEX
#define INCLUDED_TUKX_JOINCOLUMNINDEX

// The rows of a table that hold a given value in one column, kept in step
// with the table's events: a b-tree from each distinct value (an owned
// clone) to its entry, the ascending list of its rows, and per row its
// entry.  Entries stay where they are while the tree moves its keys, so a
// row finds its entry without a search, and a freed entry is used again
// with its list's storage.  Row deletes, moves and inserts renumber only
// the rows from the first place they change, in place: each list is given
// its new length, then one pass over those rows writes them over the ends of
// their lists (moves alone stop at the last place they touch).  One insert
// or delete range over far fewer keys than rows after it shifts each list's
// rows after the place instead.
// Cell updates re-key only the updated rows of rectangles that touch the
// column; only a change of the table's columns rebuilds, re-resolving the
// column by name.  A name the table lacks leaves the index empty until a
// column change brings it.  A build or event cut short by a failed
// allocation empties the index (the exception goes on), and the next event
// rebuilds it.
//
// Events of either moves encoding are read (range moves are turned into
// triples first).  Thread safety: one thread at a time, the table's.
//
//   tukx::JoinColumnIndex index(&table, "key", allocator);
//   index.build();
//   for (int row : index.rowsForKey(kemd::Datum::createInteger(7))) { ... }
//   index.processEvent(event);   // from the table's observer

#include <tukx_joinkey.h>

#include <kemd_datum.h>

#include <absl/container/btree_map.h>
#include <absl/container/inlined_vector.h>

#include <cstdint>
#include <deque>
#include <memory_resource>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kemd {
class ManagedDatum;
}
namespace kyrma {
class Allocator;
}
namespace tukp {
class Table;
}
namespace tukt {
struct IndexRange;
struct TableEvent;
}

namespace tukx {

class JoinColumnIndex {
  public:
    // Most keys hold one row, kept in the entry.
    using RowList = absl::InlinedVector<int, 1, std::pmr::polymorphic_allocator<int>>;
    // One distinct value: its key (an owned clone, also the tree's key)
    // and its rows.
    struct Entry {
        kemd::Datum key;
        RowList     rows;
        // Where the current renumbering pass writes its next row.
        std::uint64_t pass   = 0;
        int           cursor = 0;
    };
    // The data layer's key order (INTEGERs by value without a call).
    struct KeyLess {
        bool operator()(const kemd::Datum &lhs, const kemd::Datum &rhs) const
        {
            return JoinKey::valueLess(lhs, rhs);
        }
    };
    using Map = absl::btree_map<kemd::Datum, Entry *, KeyLess,
                                std::pmr::polymorphic_allocator<
                                    std::pair<const kemd::Datum, Entry *>>>;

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

    // The indexed column; -1 while the table lacks the name, -2 while the
    // index waits for its rebuild after a failure.
    int              column() const { return d_column; }
    std::string_view columnName() const { return d_columnName; }
    // The number of distinct values.
    int numKeys() const { return int(d_entries.size()); }
    // The number of rows indexed.
    int numRows() const { return int(d_rowEntries.size()); }
    // The key of row `row`'s entry (in range).
    const kemd::Datum &keyOfRow(int row) const
    {
        return d_rowEntries[row]->key;
    }
    // The distinct values in key order, each with its entry.
    const Map &entries() const { return d_entries; }

    // Whether every invariant holds: one entry per row, each row in exactly
    // the list of its entry, lists ascending and not empty, each entry's
    // key its tree key.
    bool isConsistent() const;

  private:
    static constexpr int k_STALE = -2;  // `d_column` after a failure

    void   clear();
    void   dropAll();
    void   indexEveryRow();
    Entry *entryFor(const kemd::Datum &value);
    void   dropEntry(Entry *entry);
    void   applyRowChanges(const tukt::TableEvent &event,
                           kemd::ManagedDatum     *scratch);
    void   moveRows(const tukt::TableEvent &event);
    void   relistWithin(int first, int end);
    void   relistFrom(int first);
    void   shiftOverDelete(const tukt::IndexRange &range);
    void   shiftOverInsert(const tukt::IndexRange &range,
                           kemd::ManagedDatum     *scratch);
    void   dropEmptied(std::pmr::vector<Entry *> *emptied);
    void   rekeyRows(int start, int count, kemd::ManagedDatum *scratch);
    void   removeFromEntry(Entry *entry, int row);

    kyrma::Allocator          *d_allocator_p;
    const tukp::Table         *d_table_p;
    std::pmr::string           d_columnName;
    int                        d_column;
    Map                        d_entries;
    std::pmr::deque<Entry>     d_store;       // the entries, never moved
    std::pmr::vector<Entry *>  d_freeEntries;  // in the store, unused
    std::pmr::vector<Entry *>  d_rowEntries;   // per row
    std::uint64_t              d_pass;         // renumbering passes
};

}  // namespace tukx

#endif
