#ifndef INCLUDED_TUKX_UNIQUETABLETRANSFORMER
#define INCLUDED_TUKX_UNIQUETABLETRANSFORMER

// A live view of a base table that shows one row for each distinct
// combination of values of a set of key columns.  The base rows of one key
// form a group; the view shows, for each group, one representative base
// row (the group's first row, keep mode 0, or its last, keep mode 1) with
// all base columns, in the order of the representatives' base rows.  Base
// events re-group the rows whose key cells change, drop groups that lose
// their last row, create groups for new keys and change representatives;
// the view emits one event in its own numbering, with triple moves
// (range-encoded base moves are followed and converted).  Without key
// columns in force (none given, or a name that does not resolve) the view
// passes the base through unchanged; a column change that makes all names
// resolve, or one of them stop resolving, switches between the two.
//
// Costs: an event that only updates cells (key cells included) of k rows
// costs O(k log n), plus a block move of the view rows between the old and
// new places of a group whose view row moves (a one-row write of the
// integral key the row has costs the shown row's rank only); row inserts,
// deletes, moves and column changes cost O(n).  The build of integral single keys is a
// radix sort.
//
// Keys are ordered element by element by the key order of datums
// (`tukt::DatumOrderingVisitor::keyLess`, which places NaN after every
// number), so that keys holding NaN stay findable in the group map.
//
// A keep mode other than 0 or 1 is a contract violation, reported at
// construction; the view then keeps the first row.  The view owns its base
// (taken over at construction) and observes it until destruction.  While it
// processes a base event the thread's log attribute context carries
// "ObjectId" (the view's address).  An allocation failure while it handles
// a base event propagates as `std::bad_alloc`, the view rebuilt from its
// base first and its whole row set replaced in one event; with memory still
// short, it shows no row until the next base event rebuilds it.  Thread
// safety: one thread at a time, the base's.
//
//   const std::vector<std::string> keys = {"symbol"};
//   tukx::UniqueTableTransformer view(0, keys, allocator, std::move(base));

#include <tukxi_countedbitset.h>
#include <tukxi_lowcolumnbits.h>

#include <tukb_nulltable.h>

#include <tukpi_rowmappingtransformerpartialimp.h>

#include <tukt_cellrange.h>
#include <tukt_indexrange.h>
#include <tukt_span.h>

#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>

#include <absl/container/flat_hash_map.h>

#include <cstdint>

#include <map>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace tukt {
class TableEventBuilder;
}

namespace tukx {

struct UniqueTableTransformer_Group;

// One base row: its index (kept equal to its position) and its group.
struct UniqueTableTransformer_RowInfo {
    int                           baseRow;
    UniqueTableTransformer_Group *group;
};

// A base row's entry beside its info: its group's slot and, when its key
// is one integral cell (INTEGER, INTEGER64 or BOOLEAN, which the key order
// ties by their integers), that integer (else `k_NO_INTEGER`, and a key of
// that value is taken as none), so that a write of the same key again is
// told from this entry alone, without a visit to the group or the info,
// and a row that leaves a group it does not show counts off in the slots'
// dense row counts, without a visit to the group either.
struct UniqueTableTransformer_RowEntry {
    static constexpr std::int64_t k_NO_INTEGER = INT64_MIN;

    std::int64_t integer = k_NO_INTEGER;
    int          slot    = -1;
};

// A row in a group's heap with its base row beside it, so that the heap
// orders its rows without a visit to their infos (base rows change only in
// the passes over every row, which list the heaps again).
struct UniqueTableTransformer_Member {
    int                             baseRow;
    UniqueTableTransformer_RowInfo *info;
};

// The key cells of a row, in key-column order.
typedef std::pmr::vector<kemd::ManagedDatum> UniqueTableTransformer_Key;

// Orders keys element by element by the key order of datums; the first
// pair that the order decides decides, and the shorter key of equal
// elements comes first.
struct UniqueTableTransformer_KeyLess {
    bool operator()(const UniqueTableTransformer_Key &lhs,
                    const UniqueTableTransformer_Key &rhs) const;
};

// One distinct key.  Its view row is its representative's rank (the
// representatives before it), so `viewIndex` holds it while an event is
// handled, and after it only until a key update moves other groups.
struct UniqueTableTransformer_Group {
    int viewIndex      = -1;  // the group's view row, -1 while not shown
    int inheritedIndex = -1;  // during an event: an old view row taken over
    // Its place in the view's slots, which hold its row count and its
    // address (`UniqueTableTransformer::rowsOf`).
    int slot = -1;
    // The representative's base row, beside it: a key update reads it
    // without a visit to that row's info.
    int representativeRow = -1;
    UniqueTableTransformer_RowInfo *representative         = nullptr;
    UniqueTableTransformer_RowInfo *previousRepresentative = nullptr;
    // Its entry in the group map (the key there): the group leaves the map
    // without a search, which in a map of many groups misses the cache at
    // every level.
    std::pmr::map<UniqueTableTransformer_Key,
                  UniqueTableTransformer_Group,
                  UniqueTableTransformer_KeyLess>::iterator entry;
    unsigned settledInScan = 0;  // the scan (or key update) that marked it
    unsigned joinedInScan  = 0;  // the key update a row last joined it in
    // The key's integer when the key is one INTEGER cell (`integerKeyed`),
    // read without a visit to the map's copy of the key.
    std::int64_t integer      = 0;
    bool         integerKeyed = false;
    // A heap of the group's rows with the representative (the first row,
    // or the last in keep mode 1) on top, so that a new one is found
    // without a walk of the base.  A row that leaves stays until it comes
    // to the top (or the heap is pruned); it may then be listed twice.
    std::pmr::vector<UniqueTableTransformer_Member> members;

    explicit UniqueTableTransformer_Group(std::pmr::memory_resource *resource)
    : members(resource)
    {
    }
};

typedef std::pmr::map<UniqueTableTransformer_Key,
                      UniqueTableTransformer_Group,
                      UniqueTableTransformer_KeyLess>
    UniqueTableTransformer_GroupMap;

class UniqueTableTransformer
: public tukpi::RowMappingTransformerPartialImp<UniqueTableTransformer> {
  public:
    typedef UniqueTableTransformer_Group    Group;
    typedef UniqueTableTransformer_GroupMap GroupMap;
    typedef UniqueTableTransformer_Key      Key;
    typedef UniqueTableTransformer_KeyLess  KeyLess;
    typedef UniqueTableTransformer_Member   Member;
    typedef UniqueTableTransformer_RowEntry RowEntry;
    typedef UniqueTableTransformer_RowInfo  RowInfo;

    enum KeepMode { e_FIRST = 0, e_LAST = 1 };

    // Shows the groups of `base` (null: an empty table, logged) by the
    // columns named `keyColumnNames` (repetitions dropped), each shown by
    // the row `keepMode` chooses; on `basicAllocator` (null: the default).
    UniqueTableTransformer(int                                 keepMode,
                           const std::vector<std::string>     &keyColumnNames,
                           kyrma::Allocator                   *basicAllocator,
                           kyrma::ManagedPtr<tukp::Table>      base);

    ~UniqueTableTransformer() override;

    int  numRows() const override;
    int  numColumns() const override;
    void getValue(kemd::ManagedDatum *result, int row, int column) const override;
    int  getValueChecked(kemd::ManagedDatum *result,
                         int                 row,
                         int                 column) const override;
    const kemd::Datum *valuePtr(kemd::ManagedDatum *buffer,
                                int                 row,
                                int                 column) const override;
    const kemd::Datum *valuePtrChecked(kemd::ManagedDatum *buffer,
                                       int                 row,
                                       int column) const override;

    void processEvent(const tukp::Table      *table,
                      const tukt::TableEvent &event) override;

    // `processEvent` of the base's event of the one cell (`row`, `column`)
    // without that event (`tukpi::TableTransformerPartialImp`), for a cell
    // of no key column; false, nothing done, otherwise (the event then
    // comes).
    bool takeBaseCell(int row, int column, const tukpi::CellSource &source) override;

    // The kind a buffer below this view knows it by (`tukpi::
    // TableTransformerPartialImp::chainKind`): its take of a cell then
    // calls `takeChainedCell` in line.
    static constexpr std::uint8_t k_CHAIN_KIND = 3;

    // `takeBaseCell` in line.
    [[gnu::always_inline]] bool takeChainedCell(int row, int column, const tukpi::CellSource &)
    {
        // A key write, declined, makes no frame.
        if (isInstrumented() || isKeyColumn(column)) {
            return false;
        }
        return takeOtherCell(row, column);
    }

    // `processEvent` of the base's empty event without it: an empty event
    // (`tukpi::TableTransformerPartialImp`); false, nothing done, while
    // the view is instrumented.
    bool takeEmptyEvent() override;

    // `takeEmptyEvent` in line, as `takeChainedCell`.
    [[gnu::always_inline]] bool takeChainedEmptyEvent()
    {
        if (isInstrumented()) {
            return false;
        }
        // What `processEvent` does for an empty event: passed through, or,
        // with keys, the empty event of no cells changed
        // (`updateCellsOnly`).  An empty event changes no row: the count
        // stays as in `takeOtherCell`.
        passOnEmptyEvent();
        return true;
    }

    // Whether key columns are in force (else the base passes through).
    bool isUnique() const { return !d_keyColumns.empty(); }

    // The keep mode in force (0 or 1).
    int keepMode() const { return d_keepMode; }

    // The base row view row `row` shows.
    int baseRow(int row) const;

  private:
    // Its writes and column lookups read `d_base`, `baseRow` and
    // `isInRange`.
    friend class tukpi::RowMappingTransformerPartialImp<UniqueTableTransformer>;
    // A filter under a column select and a buffer below takes a cell
    // through this view in its one routine, with this view's hop in line
    // there (`FilterTableTransformer::takeCellThroughChain`).
    friend class FilterTableTransformer;

    bool isInRange(int row, int column) const;

    void resolveKeyColumns();

    // `touchesKey(column, 1)`: the column's bit below 64.
    bool isKeyColumn(int column) const
    {
        if (d_keyBits.covers(column)) {
            return d_keyBits.contains(column);
        }
        return touchesKey(column, 1);
    }

    // `takeBaseCell` of a cell of no key column: in line in the take of
    // the buffer below (`takeChainedCell`), whose frame then holds it.
    [[gnu::always_inline]] bool takeOtherCell(int row, int column)
    {
        setPending(false);
        CellUpdateScope processing(this);
        passOnOtherCell(row, column);
        // The base's rows are as its last event left them (a cell write
        // changes none, and an event sent to this view from inside the
        // delivery set the count itself): no call to count them again.
        return true;
    }

    // What `processEvent` does for a write of no key, inside its scope:
    // passed through, or shown at the group's row when the row represents
    // it, else the empty event (either to a plain only observer in line).
    [[gnu::always_inline]] void passOnOtherCell(int row, int column)
    {
        if (!isUnique()) {
            emitCellUpdate(row, column);
        }
        else if (const int shown = d_shownRows.rankIfSetUnordered(row); shown >= 0) {
            // The group's row: to a plain only observer in line too.
            if (tukp::TableObserver *only = directEmptyEventObserver()) {
                deliverToSoleObserver(only, shown, column);
            }
            else {
                emitCellUpdate(shown, column);
            }
        }
        else if (tukp::TableObserver *only = directEmptyEventObserver()) {
            emitEmptyEventTo(only);
        }
        else {
            emitEmptyEvent();
        }
    }

    // Whether base columns [start, start + count) hold a key column.
    // Inline: asked of every write.
    bool touchesKey(int start, int count) const
    {
        const int columns = int(d_keyColumnCounts.size());
        const int first   = start < 0 ? 0 : start;
        const std::int64_t last = std::int64_t(start) + (count < 0 ? 0 : count);
        const int end     = last < columns ? int(last) : columns;
        if (first >= end) {
            return false;
        }
        const int before = first == 0 ? 0 : d_keyColumnCounts[first - 1];
        return d_keyColumnCounts[end - 1] != before;
    }

    // What an update gathers about its rows before it places the groups:
    // the rows of representatives that founded new groups (sorted once
    // gathered) and the updated columns by base row.
    struct RowChanges {
        explicit RowChanges(std::pmr::memory_resource *scratch)
        : movedRepresentatives(scratch), updated(scratch)
        {}

        std::pmr::vector<int>                     movedRepresentatives;
        std::pmr::multimap<int, tukt::IndexRange> updated;
    };

    // Hands each row of `event`'s cell updates whose key cells changed to
    // `rekey`, and keeps the columns of every update in `changes`.
    template <class REKEY>
    void rekeyUpdatedRows(RowChanges             *changes,
                          const tukt::TableEvent &event,
                          const REKEY            &rekey) const;

    // The old view row of `group`, which `shown` (base row `shownRow`)
    // shows at view row `i` now
    // (-1: the row is new to observers), adding to `*builder` the cell
    // updates that row reports; `placedBefore` whether the group had a view
    // row before the event.
    int oldViewRow(tukt::TableEventBuilder *builder,
                   Group                   *group,
                   const RowInfo           *shown,
                   int                      shownRow,
                   int                      i,
                   bool                     placedBefore,
                   const RowChanges        &changes) const;

    // The key cells of base row `row` into `*key`, made with `scratch`
    // (the key's allocator).
    void buildKey(Key *key, int row, kyrma::Allocator *scratch) const;

    // The group of `key`, created (and listed in `*created`, when given)
    // when there is none.
    Group *findOrCreate(const Key &key, std::pmr::vector<Group *> *created);

    // Attaches `info` to the group of its row's key (created when new).
    void assignGroup(RowInfo *info, std::pmr::vector<Group *> *created);

    // Moves `info` to the group of its row's current key (`known`, when
    // read already); false, nothing changed, when that is its group
    // already.
    bool regroup(RowInfo                   *info,
                 std::pmr::vector<Group *> *created,
                 const Key                 *known = nullptr);

    // The entry of a row of `group`.
    static RowEntry entryOf(const Group *group);

    // The rows of `group`, kept in a dense array beside the slots' groups:
    // a row leaving a group it does not show changes the count alone, and
    // the counts of many groups fit a few cache lines of a core.
    int &rowsOf(const Group *group) { return d_slotRows[std::size_t(group->slot)]; }
    int  rowsOf(const Group *group) const { return d_slotRows[std::size_t(group->slot)]; }

    // The group of base row `row` (right between events).
    Group *groupOfRow(int row) const
    {
        return d_slotGroups[std::size_t(d_rowEntries[std::size_t(row)].slot)];
    }

    // Gives the group of map entry `entry`, just made, a slot holding
    // `rows` rows (a slot taken beforehand by `reserveSlot`).
    void placeGroup(GroupMap::iterator entry, int rows);

    // Makes room for one more slot, so that `placeGroup` cannot fail
    // after its group entered the map.
    void reserveSlot();

    // Forgets every slot: the groups went.
    void clearSlots();

    // Detaches `info` from its group.
    void leaveGroup(RowInfo *info);

    // Makes room for `count` row infos in the current block.
    void     reserveRowInfos(std::size_t count);
    RowInfo *newRowInfo(int baseRow);
    void     freeRowInfo(RowInfo *info);
    void     freeAllRows();
    void     eraseGroup(Group *group);

    // The group of a one-cell INTEGER key through the hash of integer keys,
    // which gives what the map's search gives while every group's key is one
    // INTEGER cell (the key order then ties equal integers only); false when
    // the hash cannot tell (another kind of key among the groups).  The hash
    // is made on first use after a rebuild of the groups.
    bool findInteger(const Key &key, Group **found);

    // Keeps the hash of integer keys, once made, with the map.
    void indexGroup(GroupMap::iterator entry);
    void unindexGroup(const Group *group);

    void rebuildGroups();

    // Attaches every row info to its group by sorting the rows by their
    // single key cell; the map is empty before.
    void groupBySorting();

    // Attaches every row info to its group, and lists the groups' rows,
    // by radix sorting the rows by their single key cell when every such
    // cell is integral; false, nothing done, when one is not.
    bool groupByIntegers();
    void scanOrder();

    // The next mark for `settledInScan` (marks wrap around to 1).
    unsigned nextMark();

    // Fills every group's heap with its rows (base order, or its reverse
    // in keep mode 1, is a heap already); after a full pass.
    void refreshMembers();

    // Marks the representatives' base rows in the rank tree.
    void refreshRanks();

    // Fills `d_rowEntries` from the row infos (only their groups with
    // `keysKnown`: the build set their integers); after a full pass.
    void refreshRowGroups(bool keysKnown = false);

    // Gives every shown group its view row; before a full pass.
    void refreshViewIndexes();

    // Brings `d_viewGroups` back from the shown rows when an update left
    // it behind.
    void refreshViewGroups();

    // The view row of the group shown by base row `row` (a representative):
    // the number of representatives above it in the base.
    int viewRowOf(int row) const;

    // The view row of shown group `group`: its `viewIndex` while those are
    // right, else its rank.
    int viewRowOfGroup(const Group *group) const;

    // Adds `delta` to the mark of base row `row` in the rank tree.
    void addRank(int row, int delta);

    // Whether `lhs` comes after `rhs` in the order that puts a group's
    // representative first (base order, or its reverse for keep mode 1).
    bool isAfter(const Member &lhs, const Member &rhs) const;

    // Adds `info`, of base row `row`, to its group's heap (the row, known
    // to the caller, is not read from the info).
    void addMember(Group *group, RowInfo *info, int row);

    // The row on top of `group`'s heap, once the rows that left it are
    // popped; null when none is left (the heap is then left unread: a
    // group without rows goes at the end of the event).
    RowInfo *firstMember(Group *group);

    // The representative of `group` after the rows of key update `mark`
    // moved: its representative still, when that stayed and no row joined
    // (the heap's top, unread), else the heap's top.
    RowInfo *representativeAfter(Group *group, unsigned mark);

    void startUnique(const tukt::TableEvent *event);
    void stopUnique(const tukt::TableEvent &event);

    // `emitProcessEvent`, noting that the event of the base event in hand
    // went out: a failure after that is an observer's, the view in step.
    void emitViewEvent(const tukt::TableEvent &event)
    {
        d_emitted = true;
        emitProcessEvent(event);
    }

    // The body of `processEvent` inside its scope (in line there: a
    // one-row write makes no call of its own for it).
    [[gnu::always_inline]] inline void processBaseEvent(const tukt::TableEvent &event);

    // Resolves the keys and groups every base row afresh, then emits
    // `event`'s column changes with the whole view replaced: its
    // `previousRows` rows deleted, every row shown now inserted.
    void resynchronize(const tukt::TableEvent &event, int previousRows);

    // Frees every group and row info and, while keys are in force, shows
    // no row until the next base event rebuilds them (`d_outOfStep`);
    // emits `event`'s column changes with the `previousRows` rows deleted
    // and those shown now (the base's while it passes through) inserted,
    // nothing when all three are empty; allocates nothing of its own.
    void dropGroups(const tukt::TableEvent &event, int previousRows);

    // Frees every group and row info; allocates nothing.
    void forgetGroups();

    // Emits `event`'s column parts with view rows [0, deleted) deleted and
    // [0, inserted) inserted; allocates nothing of its own.
    void emitReplacement(const tukt::TableEvent &event, int deleted, int inserted);

    // With `rekeyAll` every row is grouped again: a key name now names
    // another column than before the event.
    void updateUnique(const tukt::TableEvent &event, bool rekeyAll);

    // Whether a key column after `event` is not the column `oldKeys` held
    // before it (deleted and inserted again, or another of its name).
    bool keysChanged(const std::pmr::vector<int> &oldKeys,
                     const tukt::TableEvent      &event);

    // The incremental case of an event that only updates cells outside the
    // key columns: no group changes, so no walk of the rows; false (nothing
    // done) for any other event.
    bool updateCellsOnly(const tukt::TableEvent &event);

    // The event of one written row of cells `range` whose groups do not
    // change: the range at the row's view row when it is shown, else an
    // empty event.
    void emitShownCells(const tukt::CellRange &range);

    // The incremental case of an event that writes the cells, some of them
    // key cells, of one row of a single-column key, as `updateKeysOnly`
    // handles it: a write of the row's key again is answered from the row's
    // entry, and any other goes on to `updateKeysOnly` with the key read;
    // false (nothing done) for any other event.
    bool updateOneRowKey(const tukt::TableEvent &event);

    // The group of INTEGER key `key` that base row `row` joins, when the
    // row's key changes to it and its representative stays before the
    // row: the parts of `updateOneRowKey` below then give the events of
    // `updateKeysOnly` without the lists and the row mapping it builds;
    // null for any other write.  `shown` is whether the row shows its
    // group: a row that does not leaves its group as it is but for its
    // row count, so that group is not read.
    Group *keptGroupOf(int row, const Key &key, bool shown);

    // Moves base row `row` into `to` (from `keptGroupOf`).
    void joinKeptGroup(int row, Group *to);

    // The write of `keptGroupOf`'s group `to` into base row `row`, which
    // shows no group: nothing shown changes, and the event is empty.
    void moveHiddenRow(int row, Group *to);

    // The same for base row `row` showing its group: the group's next row
    // shows it (its view row moves to that row's place, all its cells
    // updated), or the group goes with its view row.
    void moveShownRow(int row, Group *to);

    // Emits the view's cell updates of the base's cell updates `band`, a
    // column band outside the key columns, marked a column band in turn
    // when there are some; `*cells` is their room.
    void emitShownBand(std::pmr::vector<tukt::CellRange> *cells,
                       tukt::Span<tukt::CellRange>        band);

    // The incremental case of an event that only updates cells, some of
    // them key cells, of a few rows: the same event as the full pass, in
    // time proportional to the rows changed (and the view rows between the
    // old and new places of the groups that move); false (nothing done) for
    // any other event.
    // `knownKey`, when given, is the key of base row `knownRow`, read.
    bool updateKeysOnly(const tukt::TableEvent &event,
                        int                     knownRow = -1,
                        const Key              *knownKey = nullptr);

    // The column parts of `event` with triple moves.
    void copyColumnParts(tukt::TableEventBuilder *builder,
                         const tukt::TableEvent  &event,
                         kyrma::Allocator        *scratch) const;

    tukb::NullTable                         d_nullBase;
    kyrma::ManagedPtr<tukp::Table>          d_base;
    int                                     d_keepMode;
    std::pmr::vector<std::pmr::string>      d_keyColumnNames;
    std::pmr::vector<int>                   d_keyColumns;
    std::pmr::vector<int>                   d_keyColumnCounts;
    // The columns below 64 that `touchesKey` finds, in force once
    // `resolveKeyColumns` made the counts whole (a failure while it runs
    // leaves the counts' own test in use).
    tukxi::LowColumnBits                    d_keyBits;
    GroupMap                                d_groups;
    // The groups keyed by one INTEGER cell, by that integer, once made
    // (`d_integerIndexMade`), and how many groups have other keys.
    absl::flat_hash_map<std::int64_t, Group *> d_integerGroups;
    bool                                    d_integerIndexMade = false;
    int                                     d_otherKeyGroups   = 0;
    std::pmr::vector<RowInfo *>             d_rows;
    // Each base row's entry, beside `d_rows` (right between events): a key
    // update reaches a row's group, and a write of the same key its answer,
    // without a visit to the row's info.
    std::pmr::vector<RowEntry>              d_rowEntries;
    // Each group's address and row count by its slot, and the slots free
    // (a group that goes frees its slot).
    std::pmr::vector<Group *>               d_slotGroups;
    std::pmr::vector<int>                   d_slotRows;
    std::pmr::vector<int>                   d_freeSlots;
    // The shown groups in view order, kept by the passes over every row;
    // an update of a few keys leaves it behind (`d_viewGroupsValid`):
    // reads go through `d_shownRows`, whose set bits are the base rows
    // shown (each group's representative), in view order.
    std::pmr::vector<Group *>               d_viewGroups;
    bool                                    d_viewGroupsValid;
    tukxi::CountedBitSet                    d_shownRows;
    bool d_viewIndexesValid;  // whether every shown group's viewIndex is right
    // Whether the event of the base event in hand went out
    // (`emitViewEvent`), and whether a failed event left no groups
    // (`dropGroups`): the view shows no row until the next base event, and
    // declines every take of a cell meanwhile (its chain kind none, so that
    // no view below takes a cell through it in line).  Beside the shown
    // rows' bits, which every event reads.
    bool d_emitted   = false;
    bool d_outOfStep = false;
    std::pmr::vector<void *>                d_rowBlocks;  // of row infos
    std::pmr::vector<RowInfo *>             d_freeRows;
    RowInfo                                *d_blockNext;  // the current block
    RowInfo                                *d_blockEnd;
    // The base's row count as its last event left it: set at the
    // attach and at the end of each event; a taken cell write or empty
    // event changes no row.
    int                                     d_lastBaseRowCount;
    unsigned                                d_scan;
};

}  // namespace tukx

#endif
