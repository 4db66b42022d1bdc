#ifndef INCLUDED_TUZG_ROWLIST
#define INCLUDED_TUZG_ROWLIST

// An ordered list of the base rows of an aggregation view (pointers to
// `tuzg::BucketRow`), with a vector's indexes, that stays cheap to edit at
// any length: the rows lie in blocks (of at most 64 rows in the base
// list, 32 in an own list), and the blocks' kept starts find an index.
// Every row records the block that holds it (through the link member of
// the list's kind), so that its index is found without a search, and
// keeps that index until the list changes again.
// The view's list of all base rows is of the base kind (`baseRow()`),
// every bucket's list of its own rows of the own kind (`position()`).
//
// Order labels: the base list gives every row a number (`d_label`) that
// grows with its place, keeping room between neighbours; when an insert
// finds no room, the rows around it are numbered again (and with them the
// copies below).  An own list keeps each row's label beside it, so that a
// bucket finds where a row goes among its own rows (by base-row order)
// without reading the rows it passes.
//
// Requires: a row is in at most one list of each kind at a time, and stays
// alive while it is in one (the list does not own it); an own list's rows
// are in base-row order when it is searched by label.
// Guarantees: reading at an index costs O(log(n / B) + B) for blocks of
// at most B rows, inserting or erasing at one O(n / (64 B) + B) (a few
// lines up to tens of millions of rows); reading neighbouring indexes one
// after another, iterating and appending cost O(1) each (amortised, with
// the labels).
//
// Thread safety: one thread at a time.
//
//   tuzg::RowList rows(tuzg::RowList::k_OWN, allocator);
//   rows.push_back(&row);
//   int position = rows.indexOf(&row);   // 0
//   rows.erase(position);

#include <kyrma_allocator.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory_resource>
#include <utility>
#include <vector>

namespace tuzg {

class BucketRow;
class RowList;

// One row of a block: the row, its order label and, in an own list, its
// base-row index as of a version of the base list (so that reading it
// needs no visit to the row).
struct RowListEntry {
    BucketRow    *d_row;
    std::uint64_t d_label;
    int           d_baseIndex = -1;
    unsigned      d_baseEpoch = 0;
};

// The rows of a block, in order, with free room kept on both sides: an
// edit shifts the rows on its shorter side only, at most half the lines
// of the block.  A long list's blocks are cold when they are edited, and
// a look-ahead that knows the side (`RowList::rowsAtForEdits`) asks for
// that half alone.
class RowListEntries {
  public:
    explicit RowListEntries(kyrma::Allocator *basicAllocator = nullptr);
    RowListEntries(const RowListEntries &)            = delete;
    RowListEntries &operator=(const RowListEntries &) = delete;
    ~RowListEntries();

    std::size_t size() const { return std::size_t(d_size); }
    bool        empty() const { return d_size == 0; }

    RowListEntry       *data() { return d_buffer + d_head; }
    const RowListEntry *data() const { return d_buffer + d_head; }
    RowListEntry       *begin() { return data(); }
    RowListEntry       *end() { return data() + d_size; }
    const RowListEntry *begin() const { return data(); }
    const RowListEntry *end() const { return data() + d_size; }

    RowListEntry       &operator[](std::size_t slot) { return data()[slot]; }
    const RowListEntry &operator[](std::size_t slot) const { return data()[slot]; }
    RowListEntry       &front() { return data()[0]; }
    const RowListEntry &front() const { return data()[0]; }
    RowListEntry       &back() { return data()[d_size - 1]; }
    const RowListEntry &back() const { return data()[d_size - 1]; }

    // Room for `count` rows in all.
    void reserve(int count);

    // Puts `entry` at `slot` (0 <= slot <= size()).
    void insert(int slot, const RowListEntry &entry)
    {
        // The shorter side moves while it has room (inline: most edits).
        const int back = d_size - slot;
        if (slot < back ? d_head == 0 : tailRoom() == 0) {
            insertWithoutRoom(slot, entry);
            return;
        }
        if (slot < back) {
            shift(d_buffer + d_head - 1, d_buffer + d_head, slot);
            --d_head;
        }
        else {
            shift(d_buffer + d_head + slot + 1, d_buffer + d_head + slot, back);
        }
        d_buffer[d_head + slot] = entry;
        ++d_size;
    }
    void push_back(const RowListEntry &entry) { insert(d_size, entry); }

    // Puts the rows [from, to) (not of this block) after the last.
    void append(const RowListEntry *from, const RowListEntry *to);

    // Takes out the `count` rows from `slot` on.
    void erase(int slot, int count = 1)
    {
        const int back = d_size - slot - count;
        if (slot < back) {
            shift(d_buffer + d_head + count, d_buffer + d_head, slot);
            d_head += count;
        }
        else {
            shift(d_buffer + d_head + slot, d_buffer + d_head + slot + count, back);
        }
        d_size -= count;
        if (d_size == 0) {
            d_head = 0;
        }
    }

    // The rows [from, to) (not of this block) in place of all.
    void assign(const RowListEntry *from, const RowListEntry *to);

    // Free slots before the first row and after the last.
    int headRoom() const { return d_head; }
    int tailRoom() const { return d_capacity - d_head - d_size; }

  private:
    static void shift(RowListEntry *to, const RowListEntry *from, int count)
    {
        if (count > 0) {
            std::memmove(to, from, std::size_t(count) * sizeof(RowListEntry));
        }
    }

    // `insert` when the shorter side has no room.
    void insertWithoutRoom(int slot, const RowListEntry &entry);

    // Moves the rows to a buffer of `capacity` (the same one when it is
    // not larger), leaving `head` free slots before them and one free slot
    // at `gap` (no gap when negative).
    void relocate(int capacity, int head, int gap);

    kyrma::Allocator *d_allocator_p;
    RowListEntry     *d_buffer   = nullptr;
    int               d_capacity = 0;
    int               d_head     = 0;  // free slots before the first row
    int               d_size     = 0;
};

// One block of a `RowList`: where it lies and its rows.
struct RowListChunk {
    RowList        *d_list_p;
    int             d_index;  // place among the list's blocks
    RowListEntries  d_entries;

    RowListChunk(RowList *list, int index, kyrma::Allocator *allocator)
    : d_list_p(list)
    , d_index(index)
    , d_entries(allocator)
    {}
};

class RowList {
  public:
    // Which members of the rows a list links through.
    enum Kind { k_BASE, k_OWN };

    // The most rows a block holds: of the base list, and of an own list
    // (smaller: rows come and go anywhere in a bucket, and each edit shifts
    // the rest of its block).  A long base list's blocks are cold when an
    // edit shifts them: smaller ones move fewer lines an edit, for a longer
    // count of group starts a search.
    static constexpr int k_MAX_CHUNK     = 64;
    static constexpr int k_MAX_OWN_CHUNK = 32;

    class const_iterator {
      public:
        typedef std::forward_iterator_tag iterator_category;
        typedef BucketRow                *value_type;
        typedef std::ptrdiff_t            difference_type;
        typedef BucketRow *const         *pointer;
        typedef BucketRow                *reference;

        const_iterator(const RowList *list, int chunk, int slot)
        : d_list_p(list), d_chunk(chunk), d_slot(slot)
        {}
        BucketRow *operator*() const
        {
            return d_list_p->d_chunks[d_chunk]->d_entries[d_slot].d_row;
        }
        const_iterator &operator++()
        {
            if (++d_slot == int(d_list_p->d_chunks[d_chunk]->d_entries.size())) {
                ++d_chunk;
                d_slot = 0;
            }
            return *this;
        }
        bool operator==(const const_iterator &other) const
        {
            return d_chunk == other.d_chunk && d_slot == other.d_slot;
        }
        bool operator!=(const const_iterator &other) const { return !(*this == other); }

      private:
        const RowList *d_list_p;
        int            d_chunk;
        int            d_slot;
    };
    typedef const_iterator iterator;

    explicit RowList(Kind kind, kyrma::Allocator *basicAllocator = nullptr);
    RowList(const RowList &)            = delete;
    RowList &operator=(const RowList &) = delete;

    // Frees the blocks; the rows are left as they are.
    ~RowList();

    int  size() const { return d_size; }
    bool empty() const { return d_size == 0; }

    // The row at `index` (0 <= index < size()).
    BucketRow *operator[](int index) const;
    // The rows at the `count` indexes of `indexes` (each < size()) into
    // `rows`, as `operator[]` gives them one by one; many at once wait for
    // their blocks together, not one after another.
    void rowsAt(const int *indexes, int count, BucketRow **rows) const
    {
        rowsAt(indexes, count, rows, false);
    }

    // As `rowsAt`, and asks for what an insert or an erase at each index
    // reads and writes besides (the rows it shifts in its block and the
    // block's kept last label), for edits at those indexes soon after.
    void rowsAtForEdits(const int *indexes, int count, BucketRow **rows) const
    {
        rowsAt(indexes, count, rows, true);
    }

    // Asks for the memory that finding each of the `count` rows of `rows`
    // in its list of `kind` reads (the row, its block and the block's
    // entries), in sweeps, so that the misses of many rows overlap; reads
    // no row's place and changes nothing.
    static void prefetchPlaces(BucketRow *const *rows, int count, Kind kind);

    // Asks for the memory that taking each of the `count` rows of `rows`
    // out of its list of `kind` by index reads and writes (the list's
    // block starts and block table, the row's block and all its entries),
    // in sweeps; the rows are asked for already.  Changes nothing.
    static void prefetchErases(BucketRow *const *rows, int count, Kind kind);

    BucketRow *front() const;
    BucketRow *back() const;

    const_iterator begin() const { return const_iterator(this, 0, 0); }
    const_iterator end() const { return const_iterator(this, int(d_chunks.size()), 0); }

    // Puts `row` at `index` (0 <= index <= size()), the rows from there on
    // one further.
    void insert(int index, BucketRow *row);
    void push_back(BucketRow *row) { insert(d_size, row); }

    // Puts the `count` rows of `rows` at `index`, in order.
    void insert(int index, BucketRow *const *rows, int count);

    // Takes the row at `index` out (its link cleared).
    void erase(int index);

    // Takes the `count` rows from `index` on out.
    void erase(int index, int count);

    // Takes every row out.
    void clear();

    // The index of `row`, -1 when it is not in this list.
    int indexOf(const BucketRow *row) const;

    // Whether `a` comes before `b`, both in this list of the base kind.
    bool before(const BucketRow *a, const BucketRow *b) const;

    // Stores every row's index in its cache (after a bulk insert, before
    // many reads).
    void cacheIndexes();

    // The first index whose row `less` does not hold for (`less` holds
    // for a prefix of the list), size() when it holds for every row.
    template <class LESS>
    int lowerBound(LESS less) const;

    // The first index whose label is not below `label`.
    int lowerBoundLabel(std::uint64_t label) const;

    // The label kept beside the last row.
    std::uint64_t backLabel() const;

    // Puts `row` (a row of the base list) at its place by label in this
    // list (of the own kind, in base-row order) and returns its index: as
    // `insert` at `lowerBoundLabel(row->d_label)` (or at the end when the
    // label is past the last one) does, with one search for both.
    int insertByLabel(BucketRow *row);

    // The steps of `prefetchInsertByLabel`, in the order they are taken.
    enum PrefetchStep { k_LABELS, k_BLOCK, k_ENTRIES };

    // Asks for the memory that `insertByLabel` of a row labelled `label`
    // reads, one `step` at a time: the ends of the kept last labels, then
    // the labels around the block guessed from them and that block, then
    // the entries of the block the label falls in.  A caller takes each
    // step for many lists before the next (each step reads what the one
    // before asked for), so that the misses of many inserts overlap.  A
    // list that keeps no last labels asks for nothing; changes nothing.
    void prefetchInsertByLabel(std::uint64_t label, PrefetchStep step) const;

    // The row at `index` and its base-row index (`baseRow()`), the index
    // read from beside the row while the base list has not changed.
    BucketRow *rowAndBaseIndex(int index, int *baseIndex) const;

    // Changes with every edit: cached indexes older than this are stale.
    unsigned epoch() const { return d_epoch; }

    // The list that holds `row` through `kind`'s link, or null.
    static RowList *listOf(const BucketRow *row, Kind kind);

  private:
    RowListChunk *&link(BucketRow *row) const;

    int maxChunk() const { return d_kind == k_OWN ? k_MAX_OWN_CHUNK : k_MAX_CHUNK; }

    // Blocks filled by appends and bulk inserts: room left for rows put
    // between them later.
    int fillChunk() const { return maxChunk() / 4 * 3; }

    // The first index whose entry `less` does not hold for.
    template <class LESS>
    int lowerBoundEntry(LESS less) const;

    // A new entry of `row` (in an own list with the row's base index when
    // the row knows it).
    RowListEntry entryFor(BucketRow *row);

    // The block holding `index` (< size()), with the block's first index.
    int locate(int index, int *first) const;

    // As `locate`, from the kept block starts alone (no block is read and
    // the cursor stays).
    int searchStarts(int index, int *first) const;

    void rowsAt(const int *indexes, int count, BucketRow **rows, bool edits) const;

    // Asks for the rows that an edit at `slot` of block `chunk` shifts.
    void prefetchShift(int chunk, int slot) const;

    // Look-ups fewer than this go one by one.
    static constexpr int k_BATCH = 16;

    // Rows before block `chunk`.
    int prefix(int chunk) const;

    // The block starts in two levels: the rows before each group of
    // `k_GROUP` blocks, and the rows before each block within its group.
    // A search counts the group starts not past its index, then the block
    // starts in that group's (at most four) lines: two steps of compares
    // that run side by side, where a tree of sizes takes a dependent,
    // branchy step per level.  An edit adds to the starts after its block
    // (a few lines at every length a view reaches).  More groups than
    // `k_SCAN_GROUPS` are found by a guess and a short walk
    // (`guessGroup`).
    static constexpr int k_GROUP       = 64;
    static constexpr int k_SCAN_GROUPS = 32;
    static constexpr int k_GUESS_WALK  = 8;

    // The last of the list's groups whose start in `starts` is not past
    // `index` (< size()), for lists of more than `k_SCAN_GROUPS`.
    int guessGroup(const int *starts, int index) const;

    // Both levels are padded with starts no index reaches, so that every
    // count runs over whole lines.
    static constexpr int k_GROUP_PAD = 16;

    void rebuildStarts() const;
    // The group starts and their padded count (a shared line while the list
    // has one group).
    const int *groupStarts() const;
    int        paddedGroups() const;
    void addToStarts(int chunk, int delta);

    // The last labels of the blocks, kept beside the list (a search by
    // label reads them there, not in every block it passes), with where
    // each block's entries lie and how many; only for lists of more than
    // one block.
    bool lastLabelsKept() const;
    void noteLastLabel(int chunk);
    void forgetLastLabels() { d_lastLabelsValid = false; }
    void renumberFrom(int chunk);
    RowListChunk *newChunk(int index);
    void deleteChunk(RowListChunk *chunk);

    // Splits block `chunk` in two halves, or at `offset` (the rows from
    // there go to a new block after it).
    void split(int chunk, int offset);

    // After an erase in block `chunk`: drops it when empty, joins it with a
    // neighbour when both are small.
    void tidy(int chunk);

    // ---- labels (base kind)

    // The label of the row at `index`, or the bound beyond either end.
    std::uint64_t labelAt(int index) const;
    RowListEntry &entryAt(int index);

    // Gives the `count` rows from `index` on labels between their
    // neighbours', numbering rows around them again when there is no room.
    void label(int index, int count);

    // Gives the new row at `slot` of block `chunk` a label between its
    // neighbours' when there is room; false when there is none.
    bool labelInPlace(int chunk, int slot);

    // Numbers the rows [first, first + count) evenly between `low` and
    // `high` (exclusive) and updates the copies in own lists.
    void relabel(int first, int count, std::uint64_t low, std::uint64_t high);

    Kind                             d_kind;
    kyrma::Allocator                *d_allocator_p;
    std::pmr::vector<RowListChunk *> d_chunks;
    mutable std::pmr::vector<int>    d_groupStarts;  // rows before each group
    mutable std::pmr::vector<int>    d_blockStarts;  // before each block, in its group
    mutable bool                     d_startsValid;
    mutable std::pmr::vector<std::uint64_t> d_lastLabels;  // per block, while valid
    mutable bool                     d_lastLabelsValid;
    mutable std::pmr::vector<std::pair<const RowListEntry *, int>>
                                     d_lastBlocks;  // per block, its entries while valid
    int                              d_size;
    unsigned                         d_epoch;
    mutable int                      d_cursorChunk;  // the last block found, -1 none
    mutable int                      d_cursorFirst;  // and its first index
    mutable int                      d_cursorEnd;    // and the index past its last
    const RowList                   *d_base_p;       // an own list's base list
};

template <class LESS>
int RowList::lowerBoundEntry(LESS less) const
{
    int low  = 0;
    int high = int(d_chunks.size());
    // The first block whose last entry `less` does not hold for.
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (less(d_chunks[middle]->d_entries.back())) {
            low = middle + 1;
        }
        else {
            high = middle;
        }
    }
    if (low == int(d_chunks.size())) {
        return d_size;
    }
    const RowListEntries &entries = d_chunks[low]->d_entries;
    int                   from    = 0;
    int                   to      = int(entries.size()) - 1;
    while (from < to) {
        const int middle = from + (to - from) / 2;
        if (less(entries[middle])) {
            from = middle + 1;
        }
        else {
            to = middle;
        }
    }
    return prefix(low) + from;
}

template <class LESS>
int RowList::lowerBound(LESS less) const
{
    return lowerBoundEntry([&less](const RowListEntry &entry) { return less(entry.d_row); });
}

}  // namespace tuzg

#endif
