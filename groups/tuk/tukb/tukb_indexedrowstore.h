#ifndef INCLUDED_TUKB_INDEXEDROWSTORE
#define INCLUDED_TUKB_INDEXEDROWSTORE

// The rows of a keyed table (`tukb::IndexedTable`): one record per row
// (its cells and its entry in the key index) and a hash index from key to
// the entries of its tie class, each naming its row index, which always
// equals the record's position, so that the row of a key is found, or
// appended, in constant expected time.  Every row has one key entry; rows
// made by the row edits are entered under the null key, and tied keys may
// stand on several rows, the rows entered later after those entered
// earlier.  The store knows which column is the key column
// (`setKeyColumn`): its cells are not used, reading that column gives the
// row's key and writing it re-keys the row.  A record and its cells are
// one block.  Keys and cells are clones made with the store's allocator;
// the entries and the records' blocks come from node pools of the store's
// own.
//
// Keys tie as they do in the key order of the data layer
// (`tukt::DatumOrderingVisitor::KeyLess`): neither comes before the other
// (5 and 5.0, -0 and +0, every NaN with every NaN, strings of the same
// bytes).  A look-up finds the tie class of its key, whose first entry is
// the row an ordered index would give first: among tied keys the one
// entered earliest that is still there.  Nothing walks the keys in order.
//
// Unlike a row store, the records exist whether or not there are columns.
// Requires: coordinates, ranges and orders inside the store.  Thread
// safety: none; one thread at a time.
//
//   tukb::IndexedRowStore rows(allocator);
//   bool added;
//   int  row = rows.findOrAppend(key, &added);
//   const kemd::Datum &k = rows.key(row);

#include <tukp_nodepool.h>

#include <tukt_datumorderingvisitor.h>
#include <tukt_indexmove.h>
#include <tukt_indexrange.h>
#include <tukt_span.h>

#include <kemd_datum.h>
#include <kemma_hugepageallocator.h>
#include <kemma_tablegrowthmemory.h>

#include <absl/container/flat_hash_set.h>

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace tukb {

class IndexedRowStore {
    struct Record;

  public:
    // No columns and no rows, on `basicAllocator` (null: the default
    // allocator).
    explicit IndexedRowStore(kyrma::Allocator *basicAllocator = nullptr);

    IndexedRowStore(const IndexedRowStore &)            = delete;
    IndexedRowStore &operator=(const IndexedRowStore &) = delete;

    // Destroys every key and cell through the allocator.
    ~IndexedRowStore();

    int               numRows() const { return int(d_records.size()); }
    int               numColumns() const { return d_numColumns; }
    kyrma::Allocator *allocator() const { return d_allocator_p; }

    // The row's cells by column, the key column reading the key.
    class RowView {
      public:
        const kemd::Datum &operator[](int column) const
        {
            return column == d_keyColumn ? d_record_p->keyEntry->key
                                         : d_record_p->cells()[column];
        }

      private:
        friend class IndexedRowStore;
        RowView(const Record *record, int keyColumn)
        : d_record_p(record)
        , d_keyColumn(keyColumn)
        {}
        const Record *d_record_p;
        int           d_keyColumn;
    };

    // The column whose reads and writes go to the keys (-1: none).
    void setKeyColumn(int column) { d_keyColumn = column; }
    int  keyColumn() const { return d_keyColumn; }

    // The key of `row`; not checked.
    const kemd::Datum &key(int row) const
    {
        return d_records[row]->keyEntry->key;
    }

    // The cell (`row`, `column`), the key for the key column; not checked.
    const kemd::Datum &cell(int row, int column) const
    {
        return column == d_keyColumn ? key(row)
                                     : d_records[row]->cells()[column];
    }

    RowView row(int index) const
    {
        return RowView(d_records[index], d_keyColumn);
    }

    // Stores a clone of `value` in the cell, destroying the old; for the
    // key column, `setKey`.  Not checked.
    void set(int row, int column, const kemd::Datum &value);

    // `set` when it needs no allocator and is no key: `value` its own copy
    // (a number), the old cell holding no block, `column` not the key
    // column; then true, else false and nothing done.
    bool setPlain(int row, int column, const kemd::Datum &value)
    {
        if (column == d_keyColumn || !value.isOwnCopy()) {
            return false;
        }
        kemd::Datum &cell = d_records[row]->cells()[column];
        if (cell.pointer()) {
            return false;
        }
        // From its word alone: a number has no pointer, and a copy of the
        // word only does not wait for a caller's separate stores of the two.
        cell = kemd::Datum::fromRepresentation(value.word());
        return true;
    }

    // `setPlain`, for a table's one-cell write (the records are apart: a
    // write waits for its record's pointer all the same).
    bool setPlainUnread(int row, int column, const kemd::Datum &value)
    {
        return setPlain(row, column, value);
    }

    // As `set`, returning 0; -1, the store untouched, when `row` or
    // `column` is negative or not below the counts.
    int setChecked(int row, int column, const kemd::Datum &value);

    // Gives `row` the key `value`: nothing changes when it equals the
    // current key (`kemd::Datum` equality); otherwise the row is entered
    // anew under a clone of `value`, after the rows of an equal key.
    void setKey(int row, const kemd::Datum &value);

    // The first row in index order whose key ties `key`, -1 when none.
    int findRow(const kemd::Datum &key) const;

    // The first row in index order whose key ties `key`, `*appended` false;
    // otherwise a new last row entered under a clone of `key`, with null
    // cells, `*appended` true.
    int findOrAppend(const kemd::Datum &key, bool *appended);

    // Row edits: new rows are entered under the null key.
    void insertRows(const tukt::IndexRange &range);
    void removeRows(const tukt::IndexRange &range);
    void moveRows(const tukt::IndexMove &move);
    void moveRows(tukt::Span<tukt::IndexRange> order);

    void insertColumns(const tukt::IndexRange &range);
    void removeColumns(const tukt::IndexRange &range);
    void moveColumns(const tukt::IndexMove &move);
    void moveColumns(tukt::Span<tukt::IndexRange> order);

    // Removes every row and column.
    void clear();

    // The index's hash of `key`: keys that tie in the key order hash alike
    // (numbers by their value, strings and binaries by their bytes, dates
    // and times by their value, the other kinds by their kind alone).  32
    // bits, kept beside each key: they spread an index of far more keys
    // than a table holds rows.
    static std::uint32_t keyHash(const kemd::Datum &key);

    // Whether `lhs` and `rhs` tie in the key order.
    static bool keysTie(const kemd::Datum &lhs, const kemd::Datum &rhs)
    {
        // Two plain numbers (INTEGERs, doubles that are no NaN) in line.
        double l, r;
        if (tukt::DatumOrderingVisitor::plainNumberOf(lhs, &l)
            && tukt::DatumOrderingVisitor::plainNumberOf(rhs, &r)) {
            return l == r;
        }
        return otherKeysTie(lhs, rhs);
    }

  private:
    // A row's entry in the index: its key and its row index, linked to the
    // entries of tied keys in the order they were entered.
    struct Entry {
        kemd::Datum   key;
        int           row;
        std::uint32_t hash;      // `keyHash(key)`
        Entry        *previous;  // the first's is the last of its tie class
        Entry        *next;      // null: the last
    };

    // The index's element, one per tie class: the first entry's key (a
    // shallow copy) and row, so that a look-up that finds its key reads
    // neither the entry nor the record, each a cache miss of its own in a
    // large table.  The hash is kept too: growing the index then reads no
    // key, and a probe meeting another class mostly tells it by the hash
    // alone.  The other fields change while the class lasts; its hash and
    // its ties, those of any key of the class, do not.
    struct TieClass {
        mutable kemd::Datum   key;
        mutable Entry        *first;
        mutable int           row;
        std::uint32_t         hash;
    };

    // A key looked up with its hash, worked out once.
    struct HashedKey {
        const kemd::Datum &key;
        std::uint32_t      hash;
    };

    struct ClassHash {
        using is_transparent = void;
        template <class KEY>
        std::size_t operator()(const KEY &key) const
        {
            return key.hash;
        }
    };

    struct ClassTie {
        using is_transparent = void;
        template <class LHS, class RHS>
        bool operator()(const LHS &lhs, const RHS &rhs) const
        {
            return lhs.hash == rhs.hash && keysTie(lhs.key, rhs.key);
        }
    };

    typedef absl::flat_hash_set<TieClass,
                                ClassHash,
                                ClassTie,
                                std::pmr::polymorphic_allocator<TieClass>>
        KeyIndex;


    // The header of a record's block; the cells follow it.
    struct Record {
        Entry *keyEntry;      // names the row index
        int                blockColumns;  // the cells the block has room for

        kemd::Datum *cells()
        {
            return reinterpret_cast<kemd::Datum *>(this + 1);
        }
        const kemd::Datum *cells() const
        {
            return reinterpret_cast<const kemd::Datum *>(this + 1);
        }
    };
    static_assert(sizeof(Record) % alignof(kemd::Datum) == 0,
                  "the cells follow the header aligned");

    // A block for a record of `columns` cells, the header uninitialised.
    void *allocateRecord(int columns);

    // Gives back the block of `record` (its cells destroyed before).
    void freeRecord(Record *record);

    // Moves `*record` (its header and cells) to a block of `columns` cells,
    // the cells from `from` on shifted by `shift`, and points the records
    // at the new block.
    Record *resize(Record *record, int columns, int from, int shift);

    // A record of null cells whose key entry is `entry`.
    Record *makeRecord(Entry *entry);

    // A new entry of a clone of `key` (whose hash is `hash`) naming `row`,
    // last of its tie class.
    Entry *enter(const kemd::Datum &key, std::uint32_t hash, int row);

    // Takes `entry` out of its tie class and the index, then destroys its
    // key and gives it back.
    void leave(Entry *entry);

    // `keysTie` beyond two plain numbers.
    static bool otherKeysTie(const kemd::Datum &lhs, const kemd::Datum &rhs);

    // A new entry of a clone of `key` (whose hash is `hash`) naming `row`,
    // in no tie class.
    Entry *makeEntry(const kemd::Datum &key, std::uint32_t hash, int row);

    // Destroys the key of `entry`, in no tie class, and gives it back.
    void freeEntry(Entry *entry);

    // The element of the tie class of `entry`.
    KeyIndex::iterator classOf(const Entry *entry);

    static bool isFirst(const Entry *entry)
    {
        return entry->previous->next == nullptr;
    }

    // Destroys the record's cells and key, its index entry and the record.
    void destroyRecord(Record *record);

    void renumber(int begin, int end);

    std::pmr::vector<Record *> d_records;
    kyrma::Allocator          *d_allocator_p;
    tukp::NodePool             d_nodes;
    tukp::NodePool             d_recordBlocks;  // the usual size pooled
    // The index of a large table on huge pages: its probes land at random
    // in an array of tens of megabytes, where each would otherwise pay a
    // page walk, and a fresh array of that size faults in page by page.
    kemma::HugePageAllocator   d_indexMemory;
    // Over `d_indexMemory`, with the index's next array taken ahead of an
    // insert that may grow it: the set grows by allocating that array after
    // it has already taken the new capacity as its own, so a failure there
    // would leave the set broken.
    kemma::TableGrowthMemory   d_indexReserve;
    KeyIndex                   d_index;
    int                        d_numColumns;
    int                        d_keyColumn;
};

}  // namespace tukb

#endif
