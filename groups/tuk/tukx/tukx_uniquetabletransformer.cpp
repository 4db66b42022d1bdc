#include <tukx_uniquetabletransformer.h>

#include <tukpi_chainshape.h>

#include <tukxi_cellupdateset.h>
#include <tukxi_cellupdateutil.h>
#include <tukxi_indexmap.h>
#include <tukxi_moveformutil.h>
#include <tukxi_permutationutil.h>
#include <tukxi_recoveryutil.h>
#include <tukxi_rowpermutation.h>
#include <tukxi_viewmapping.h>

#include <tukp_columnid.h>
#include <tukp_instrumentor.h>
#include <tukp_instrumentorguard.h>
#include <tukp_processingtimer.h>
#include <tukp_tablestatistics.h>

#include <tukt_datumorderingvisitor.h>
#include <tukt_tableevent.h>
#include <tukt_tableeventbuilder.h>
#include <tukt_tableeventutil.h>

#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>
#include <kyrs_assert.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <tuple>
#include <unordered_set>

namespace tukx {
namespace {

KIVL_LOG_SET_CATEGORY("tukx.UniqueTableTransformer");

bool hasRowMoves(const tukt::TableEvent &event)
{
    return event.version == 0 ? !event.rowMoves.empty()
                              : !event.rowMoveRanges.empty();
}

// Whether `event` changes cells alone: no columns, and no rows deleted,
// inserted or moved.
bool changesCellsOnly(const tukt::TableEvent &event)
{
    return !event.changesColumns() && event.rowDeletes.empty()
           && event.rowInserts.empty() && !hasRowMoves(event);
}

}  // namespace

// ---------------------------------------------------------------------------
// UniqueTableTransformer_KeyLess

bool UniqueTableTransformer_KeyLess::operator()(
    const UniqueTableTransformer_Key &lhs,
    const UniqueTableTransformer_Key &rhs) const
{
    const std::size_t common = std::min(lhs.size(), rhs.size());
    for (std::size_t i = 0; i < common; ++i) {
        // One three-way comparison per element: undecided pairs are equal.
        tukt::DatumOrderingVisitor::Result result;
        if (tukt::DatumOrderingVisitor::compareKeys(result, lhs[i].datum(),
                                                    rhs[i].datum())) {
            return result.less;
        }
    }
    return lhs.size() < rhs.size();
}

// ---------------------------------------------------------------------------
// UniqueTableTransformer

UniqueTableTransformer::UniqueTableTransformer(
    int                             keepMode,
    const std::vector<std::string> &keyColumnNames,
    kyrma::Allocator               *basicAllocator,
    kyrma::ManagedPtr<tukp::Table>  base)
: RowMappingTransformerPartialImp(basicAllocator)
, d_base(std::move(base))
, d_keepMode(keepMode)
, d_keyColumnNames(allocator())
, d_keyColumns(allocator())
, d_keyColumnCounts(allocator())
, d_groups(allocator())

, d_rows(allocator())
, d_rowEntries(allocator())
, d_slotGroups(allocator())
, d_slotRows(allocator())
, d_freeSlots(allocator())
, d_viewGroups(allocator())
, d_viewGroupsValid(true)
, d_shownRows(allocator())
, d_viewIndexesValid(false)
, d_rowBlocks(allocator())
, d_freeRows(allocator())
, d_blockNext(nullptr)
, d_blockEnd(nullptr)
, d_lastBaseRowCount(0)
, d_scan(0)
{
    if (!d_base) {
        KIVL_LOGF_ERROR("a unique view was given no base table: it shows none");
        d_base = kyrma::ManagedPtr<tukp::Table>(&d_nullBase, nullptr, nullptr);
    }
    if (d_keepMode != e_FIRST && d_keepMode != e_LAST) {
        // Checked here, not in the scan, so that a handler that returns
        // leaves a defined view: the first row of each group.
        kyrs::Assert::invokeViolationHandler(
            "keepMode == 0 || keepMode == 1", "tukx_uniquetabletransformer",
            __LINE__);
        d_keepMode = e_FIRST;
    }
    enableBaseCells();
    setChainKind(k_CHAIN_KIND);
    d_base->appendObserver(this);
    d_lastBaseRowCount = d_base->numRows();
    try {
        std::pmr::unordered_set<std::string_view> seen(allocator());
        seen.max_load_factor(1.0f);
        for (const std::string &name : keyColumnNames) {
            if (seen.insert(name).second) {
                d_keyColumnNames.emplace_back(name);
            }
        }
        resolveKeyColumns();
        if (isUnique()) {
            startUnique(nullptr);
        }
    }
    catch (...) {
        // No destructor runs: a base that outlives the view must not keep
        // it as an observer, and the row infos' blocks go back.
        freeAllRows();
        d_base->removeObserver(this);
        throw;
    }
}

UniqueTableTransformer::~UniqueTableTransformer()
{
    freeAllRows();
    d_base->removeObserver(this);
    d_viewGroups.clear();
    d_groups.clear();
    d_base.reset();
}

// ---- groups and row infos

void UniqueTableTransformer::reserveRowInfos(std::size_t count)
{
    // Row infos come from blocks (one for the rows of a build) and go back
    // to a free list; the blocks are released when every row goes.
    if (std::size_t(d_blockEnd - d_blockNext) >= count) {
        return;
    }
    const std::size_t size = std::max<std::size_t>(count, 64);
    // The list's room first: a block made is listed without a request.
    if (d_rowBlocks.size() == d_rowBlocks.capacity()) {
        d_rowBlocks.reserve(std::max<std::size_t>(8, 2 * d_rowBlocks.size()));
    }
    void *block = allocator()->allocate(size * sizeof(RowInfo));
    d_rowBlocks.push_back(block);
    d_blockNext = static_cast<RowInfo *>(block);
    d_blockEnd  = d_blockNext + size;
}

UniqueTableTransformer::RowInfo *UniqueTableTransformer::newRowInfo(int baseRow)
{
    RowInfo *info;
    if (!d_freeRows.empty()) {
        info = d_freeRows.back();
        d_freeRows.pop_back();
    }
    else {
        if (d_blockNext == d_blockEnd) {
            reserveRowInfos(d_rows.size() / 4 + 1);
        }
        info = d_blockNext++;
    }
    return ::new (info) RowInfo{baseRow, nullptr};
}

void UniqueTableTransformer::freeRowInfo(RowInfo *info)
{
    d_freeRows.push_back(info);
}

void UniqueTableTransformer::freeAllRows()
{
    for (void *block : d_rowBlocks) {
        allocator()->deallocate(block);
    }
    d_rowBlocks.clear();
    d_freeRows.clear();
    d_blockNext = d_blockEnd = nullptr;
    d_rows.clear();
    d_rowEntries.clear();
}

namespace {

// The integer of a key of one INTEGER cell.
bool integerKey(const UniqueTableTransformer_Key &key, std::int64_t *value)
{
    if (key.size() != 1 || key.front().datum().type() != kemd::Datum::e_INTEGER) {
        return false;
    }
    *value = key.front().datum().theInteger();
    return true;
}

// A group just entered in the map learns its entry and key.
void nameGroup(UniqueTableTransformer_GroupMap::iterator entry)
{
    entry->second.entry        = entry;
    entry->second.integerKeyed = integerKey(entry->first, &entry->second.integer);
}

}  // namespace

void UniqueTableTransformer::eraseGroup(Group *group)
{
    unindexGroup(group);
    // Room for every slot is kept in the free list: no request here.
    d_freeSlots.push_back(group->slot);
    d_slotGroups[std::size_t(group->slot)] = nullptr;
    d_groups.erase(group->entry);
}

void UniqueTableTransformer::reserveSlot()
{
    if (!d_freeSlots.empty()) {
        return;
    }
    const std::size_t used = d_slotGroups.size();
    if (used == d_slotGroups.capacity() || used == d_slotRows.capacity()
        || used >= d_freeSlots.capacity()) {
        const std::size_t room = std::max<std::size_t>(16, 2 * used);
        d_slotGroups.reserve(room);
        d_slotRows.reserve(room);
        d_freeSlots.reserve(room);
    }
}

void UniqueTableTransformer::placeGroup(GroupMap::iterator entry, int rows)
{
    Group *group = &entry->second;
    if (!d_freeSlots.empty()) {
        group->slot = d_freeSlots.back();
        d_freeSlots.pop_back();
        d_slotGroups[std::size_t(group->slot)] = group;
        d_slotRows[std::size_t(group->slot)]   = rows;
        return;
    }
    // `reserveSlot` made the room: neither push asks for memory.
    group->slot = int(d_slotGroups.size());
    d_slotGroups.push_back(group);
    d_slotRows.push_back(rows);
}

void UniqueTableTransformer::clearSlots()
{
    d_slotGroups.clear();
    d_slotRows.clear();
    d_freeSlots.clear();
}


void UniqueTableTransformer::indexGroup(GroupMap::iterator entry)
{
    if (!d_integerIndexMade) {
        return;
    }
    if (entry->second.integerKeyed) {
        d_integerGroups.emplace(entry->second.integer, &entry->second);
    }
    else {
        ++d_otherKeyGroups;
    }
}

void UniqueTableTransformer::unindexGroup(const Group *group)
{
    if (!d_integerIndexMade) {
        return;
    }
    if (group->integerKeyed) {
        d_integerGroups.erase(group->integer);
    }
    else {
        --d_otherKeyGroups;
    }
}

bool UniqueTableTransformer::findInteger(const Key &key, Group **found)
{
    std::int64_t value = 0;
    if (!integerKey(key, &value)) {
        return false;
    }
    if (!d_integerIndexMade) {
        d_integerIndexMade = true;
        d_integerGroups.clear();
        d_otherKeyGroups = 0;
        d_integerGroups.reserve(d_groups.size());
        for (GroupMap::iterator it = d_groups.begin(); it != d_groups.end(); ++it) {
            indexGroup(it);
        }
    }
    if (d_otherKeyGroups != 0) {
        return false;
    }
    const auto at = d_integerGroups.find(value);
    *found        = at == d_integerGroups.end() ? nullptr : at->second;
    return true;
}

void UniqueTableTransformer::resolveKeyColumns()
{
    // Which columns are keys is part of a chain's shape.
    tukpi::ChainShape::Change change;
    d_keyBits.reset();
    const int columns = d_base->numColumns();
    d_keyColumnCounts.assign(columns, 0);
    d_keyColumns.assign(d_keyColumnNames.size(), -1);
    for (std::size_t i = 0; i < d_keyColumnNames.size(); ++i) {
        tukp::ColumnId column(d_keyColumnNames[i]);
        column.resolve(*d_base);
        const int index = column.resolvedIndex();
        if (index < 0 || index >= columns) {
            d_keyColumns.clear();
            break;
        }
        d_keyColumns[i]          = index;
        d_keyColumnCounts[index] = 1;
    }
    for (int c = 1; c < columns; ++c) {
        d_keyColumnCounts[c] += d_keyColumnCounts[c - 1];
    }
    // What `touchesKey` finds of each column below 64, the counts as they
    // are (a name that does not resolve leaves those before it counted).
    for (int c = 0; c < columns && c < 64; ++c) {
        if (touchesKey(c, 1)) {
            d_keyBits.add(c);
        }
    }
    d_keyBits.seal();
}

void UniqueTableTransformer::buildKey(Key              *key,
                                      int               row,
                                      kyrma::Allocator *scratch) const
{
    kemd::ManagedDatum buffer(scratch);
    key->clear();
    key->reserve(d_keyColumns.size());
    for (int column : d_keyColumns) {
        key->emplace_back(scratch);
        key->back().assign(*d_base->valuePtr(&buffer, row, column));
    }
}

UniqueTableTransformer::Group *
UniqueTableTransformer::findOrCreate(const Key                 &key,
                                     std::pmr::vector<Group *> *created)
{
    Group *known = nullptr;
    if (findInteger(key, &known)) {
        if (known) {
            return known;
        }
    }
    else {
        const GroupMap::iterator found = d_groups.find(key);
        if (found != d_groups.end()) {
            return &found->second;
        }
    }
    Key stored(allocator());
    stored.reserve(key.size());
    for (const kemd::ManagedDatum &cell : key) {
        stored.emplace_back(allocator());
        stored.back().assign(cell.datum());
    }
    reserveSlot();
    const GroupMap::iterator found = d_groups
                .emplace(std::piecewise_construct,
                         std::forward_as_tuple(std::move(stored)),
                         std::forward_as_tuple(allocator()))
                .first;
    nameGroup(found);
    placeGroup(found, 0);
    indexGroup(found);
    if (created) {
        created->push_back(&found->second);
    }
    return &found->second;
}

void UniqueTableTransformer::assignGroup(RowInfo                   *info,
                                         std::pmr::vector<Group *> *created)
{
    kemma::LocalSequentialAllocator<1024> scratch(allocator());
    Key                                   key(&scratch);
    buildKey(&key, info->baseRow, &scratch);
    Group *group = findOrCreate(key, created);
    ++rowsOf(group);
    info->group = group;
}

UniqueTableTransformer::RowEntry UniqueTableTransformer::entryOf(const Group *group)
{
    return RowEntry{group->integerKeyed ? group->integer : RowEntry::k_NO_INTEGER,
                    group->slot};
}

bool UniqueTableTransformer::regroup(RowInfo                   *info,
                                     std::pmr::vector<Group *> *created,
                                     const Key                 *known)
{
    kemma::LocalSequentialAllocator<1024> scratch(allocator());
    Key                                   built(&scratch);
    if (!known) {
        buildKey(&built, info->baseRow, &scratch);
        known = &built;
    }
    const Key   &key   = *known;
    const Group *old   = info->group;
    std::int64_t value = 0;
    const bool   same  = old->integerKeyed && integerKey(key, &value)
                             ? value == old->integer
                             : !KeyLess()(key, old->entry->first)
                                   && !KeyLess()(old->entry->first, key);
    if (same) {
        return false;  // the key cells were written with the same key
    }
    leaveGroup(info);
    Group *group = findOrCreate(key, created);
    ++rowsOf(group);
    info->group = group;
    return true;
}

void UniqueTableTransformer::leaveGroup(RowInfo *info)
{
    Group *group = info->group;
    if (group->representative == info) {
        group->representative         = nullptr;
        group->previousRepresentative = nullptr;
        group->representativeRow      = -1;
    }
    --rowsOf(group);
    info->group = nullptr;
}

bool UniqueTableTransformer::keysChanged(const std::pmr::vector<int> &oldKeys,
                                         const tukt::TableEvent      &event)
{
    kemma::LocalSequentialAllocator<2048> scratch(allocator());
    tukxi::ViewMapping                    mapping(&scratch);
    mapping.reset(0, d_base->numColumns() - event.columnCountChange());
    mapping.applyColumnChanges(event);
    std::pmr::vector<int> oldOf(&scratch);
    mapping.columns().toIndexes(&oldOf);
    for (std::size_t i = 0; i < d_keyColumns.size(); ++i) {
        if (oldOf[d_keyColumns[i]] != oldKeys[i]) {
            return true;
        }
    }
    return false;
}

namespace {

// A row's single key cell, cloned, for sorting.
struct SortEntry {
    kemd::Datum key;
    int         row;
};

// Destroys the cloned keys of `entries` at the end of a scope.
struct SortEntriesGuard {
    std::pmr::vector<SortEntry> *entries;
    kyrma::Allocator            *allocator;
    ~SortEntriesGuard()
    {
        for (const SortEntry &entry : *entries) {
            kemd::Datum::destroy(entry.key, allocator);
        }
    }
};

}  // namespace

namespace {

// A row's integral key cell, as an unsigned offset from the smallest key
// (so that unsigned order is the key order), for radix sorting.
struct IntegralEntry {
    std::uint64_t key;
    int           row;
};

// Whether `datum` is integral (INTEGER, INTEGER64 or BOOLEAN: the key
// order compares these as 64-bit integers), and its value.
bool integralValue(std::int64_t *value, const kemd::Datum &datum)
{
    switch (datum.type()) {
      case kemd::Datum::e_INTEGER:
        *value = datum.theInteger();
        return true;
      case kemd::Datum::e_INTEGER64:
        *value = datum.theInteger64();
        return true;
      case kemd::Datum::e_BOOLEAN:
        *value = datum.theBoolean() ? 1 : 0;
        return true;
      default:
        return false;
    }
}

// Sorts `*entries` (in row order) by key, stably, so rows of one key stay
// in row order: byte by byte from the lowest, skipping the bytes no key
// has set (`spread` is the largest key).
void radixSort(std::pmr::vector<IntegralEntry> *entries,
               std::uint64_t                    spread,
               kyrma::Allocator                *scratch)
{
    std::pmr::vector<IntegralEntry> other(entries->size(), scratch);
    for (int shift = 0; shift < 64 && (spread >> shift) != 0; shift += 8) {
        std::size_t counts[257] = {};
        for (const IntegralEntry &entry : *entries) {
            ++counts[((entry.key >> shift) & 0xFF) + 1];
        }
        for (int b = 1; b < 257; ++b) {
            counts[b] += counts[b - 1];
        }
        for (const IntegralEntry &entry : *entries) {
            other[counts[(entry.key >> shift) & 0xFF]++] = entry;
        }
        entries->swap(other);
    }
}

}  // namespace

bool UniqueTableTransformer::groupByIntegers()
{
    const int                       column = d_keyColumns.front();
    const int                       rows   = int(d_rows.size());
    std::pmr::vector<std::int64_t>  values(rows, allocator());
    kemd::ManagedDatum buffer(allocator());
    std::int64_t       low = 0, high = 0;
    for (int i = 0; i < rows; ++i) {
        if (!integralValue(&values[i], *d_base->valuePtr(&buffer, i, column))) {
            return false;
        }
        low  = i == 0 ? values[i] : std::min(low, values[i]);
        high = i == 0 ? values[i] : std::max(high, values[i]);
    }
    std::pmr::vector<IntegralEntry> entries(rows, allocator());
    for (int i = 0; i < rows; ++i) {
        entries[i] = IntegralEntry{
            std::uint64_t(values[i]) - std::uint64_t(low), i};
    }
    // Each row's own integral key, which its group's key ties.
    d_rowEntries.resize(std::size_t(rows));
    for (int i = 0; i < rows; ++i) {
        d_rowEntries[i].integer = values[i];
    }
    values = std::pmr::vector<std::int64_t>(allocator());
    radixSort(&entries, std::uint64_t(high) - std::uint64_t(low),
              allocator());

    // Each run of one key is a group, its rows in base order; the key
    // stored is the cell of its first row.
    for (int begin = 0; begin < rows;) {
        int end = begin + 1;
        while (end < rows && entries[end].key == entries[begin].key) {
            ++end;
        }
        Key key(allocator());
        key.emplace_back(allocator());
        key.back().assign(
            *d_base->valuePtr(&buffer, entries[begin].row, column));
        reserveSlot();
        const GroupMap::iterator it = d_groups.emplace_hint(
            d_groups.end(), std::piecewise_construct,
            std::forward_as_tuple(std::move(key)),
            std::forward_as_tuple(allocator()));
        nameGroup(it);
        placeGroup(it, end - begin);
        Group *group = &it->second;
        group->members.reserve(end - begin);
        for (int k = begin; k < end; ++k) {
            d_rows[entries[k].row]->group = group;
        }
        // Rows in base order form a heap of the first row on top; the
        // reverse order one of the last.
        for (int k = 0; k < end - begin; ++k) {
            const int at = d_keepMode == e_LAST ? end - 1 - k : begin + k;
            group->members.push_back(
                Member{entries[at].row, d_rows[entries[at].row]});
        }
        begin = end;
    }
    return true;
}

void UniqueTableTransformer::groupBySorting()
{
    // Sorting the (key, row) pairs and entering the groups in key order
    // reads the keys from one array instead of walking the map per row.
    const int                   column = d_keyColumns.front();
    std::pmr::vector<SortEntry> entries(allocator());
    SortEntriesGuard            guard{&entries, allocator()};
    entries.reserve(d_rows.size());
    kemd::ManagedDatum buffer(allocator());
    for (int i = 0; i < int(d_rows.size()); ++i) {
        entries.push_back(SortEntry{
            kemd::Datum::clone(*d_base->valuePtr(&buffer, i, column),
                               allocator()),
            i});
    }
    std::sort(entries.begin(), entries.end(),
              [](const SortEntry &lhs, const SortEntry &rhs) {
                  tukt::DatumOrderingVisitor::Result result;
                  if (tukt::DatumOrderingVisitor::compareKeys(result, lhs.key,
                                                              rhs.key)) {
                      return result.less;
                  }
                  return lhs.row < rhs.row;
              });
    Group             *group = nullptr;
    const kemd::Datum *last  = nullptr;
    for (const SortEntry &entry : entries) {
        tukt::DatumOrderingVisitor::Result result;
        if (!last
            || tukt::DatumOrderingVisitor::compareKeys(result, *last,
                                                       entry.key)) {
            Key key(allocator());
            key.emplace_back(allocator());
            key.back().assign(entry.key);
            reserveSlot();
            const GroupMap::iterator it = d_groups.emplace_hint(
                d_groups.end(), std::piecewise_construct,
                std::forward_as_tuple(std::move(key)),
                std::forward_as_tuple(allocator()));
            nameGroup(it);
            placeGroup(it, 0);
            group = &it->second;
            last            = &entry.key;
        }
        ++rowsOf(group);
        d_rows[entry.row]->group = group;
    }
}

void UniqueTableTransformer::rebuildGroups()
{
    freeAllRows();
    d_groups.clear();
    clearSlots();
    d_integerGroups.clear();
    d_integerIndexMade = false;
    const int rows = d_base->numRows();
    d_rows.reserve(rows);
    reserveRowInfos(rows);
    for (int i = 0; i < rows; ++i) {
        d_rows.push_back(newRowInfo(i));
    }
    bool listed = false;  // whether the groups list their rows already
    if (d_keyColumns.size() == 1) {
        listed = groupByIntegers();
        if (!listed) {
            groupBySorting();
        }
    }
    else {
        for (RowInfo *info : d_rows) {
            assignGroup(info, nullptr);
        }
    }
    if (!listed) {
        refreshMembers();
    }
    // A new group's representative is its first (or last) row.
    for (auto &entry : d_groups) {
        Group &group         = entry.second;
        group.representative    = group.members.front().info;
        group.representativeRow = group.representative->baseRow;
    }
    d_viewGroups.clear();
    for (RowInfo *info : d_rows) {
        Group *group = info->group;
        if (group->representative == info) {
            group->viewIndex              = int(d_viewGroups.size());
            group->inheritedIndex         = -1;
            group->previousRepresentative = info;
            d_viewGroups.push_back(group);
        }
    }
    d_viewGroupsValid = true;
    refreshRanks();
    refreshRowGroups(listed);
    d_viewIndexesValid = true;
}

unsigned UniqueTableTransformer::nextMark()
{
    ++d_scan;
    if (d_scan == 0) {
        for (auto &entry : d_groups) {
            entry.second.settledInScan = 0;
            entry.second.joinedInScan  = 0;
        }
        d_scan = 1;
    }
    return d_scan;
}

void UniqueTableTransformer::refreshMembers()
{
    for (auto &entry : d_groups) {
        entry.second.members.clear();
    }
    const int rows = int(d_rows.size());
    for (int k = 0; k < rows; ++k) {
        RowInfo *info = d_rows[d_keepMode == e_LAST ? rows - 1 - k : k];
        info->group->members.push_back(Member{info->baseRow, info});
    }
}

void UniqueTableTransformer::refreshRanks()
{
    const int rows = int(d_rows.size());
    d_shownRows.assign(rows, false);
    for (int i = 0; i < rows; ++i) {
        if (d_rows[i]->group->representative == d_rows[i]) {
            d_shownRows.setUncounted(i, true);
        }
    }
    d_shownRows.recount();
}

void UniqueTableTransformer::refreshRowGroups(bool keysKnown)
{
    d_rowEntries.resize(d_rows.size());
    if (keysKnown) {
        for (std::size_t i = 0; i < d_rows.size(); ++i) {
            d_rowEntries[i].slot = d_rows[i]->group->slot;
        }
        return;
    }
    for (std::size_t i = 0; i < d_rows.size(); ++i) {
        d_rowEntries[i] = entryOf(d_rows[i]->group);
    }
}

void UniqueTableTransformer::refreshViewGroups()
{
    if (d_viewGroupsValid) {
        return;
    }
    d_viewGroups.clear();
    d_viewGroups.reserve(std::size_t(d_shownRows.count()));
    for (int row = d_shownRows.nextSet(0); row < d_shownRows.size();
         row     = d_shownRows.nextSet(row + 1)) {
        d_viewGroups.push_back(d_rows[std::size_t(row)]->group);
    }
    d_viewGroupsValid = true;
}

void UniqueTableTransformer::refreshViewIndexes()
{
    refreshViewGroups();
    if (!d_viewIndexesValid) {
        for (std::size_t i = 0; i < d_viewGroups.size(); ++i) {
            d_viewGroups[i]->viewIndex = int(i);
        }
        d_viewIndexesValid = true;
    }
}

int UniqueTableTransformer::viewRowOfGroup(const Group *group) const
{
    return d_viewIndexesValid ? group->viewIndex
                              : viewRowOf(group->representativeRow);
}

int UniqueTableTransformer::viewRowOf(int row) const
{
    return d_shownRows.rank(row);
}

void UniqueTableTransformer::addRank(int row, int delta)
{
    d_shownRows.set(row, delta > 0);
}

bool UniqueTableTransformer::isAfter(const Member &lhs,
                                     const Member &rhs) const
{
    return d_keepMode == e_LAST ? lhs.baseRow < rhs.baseRow
                                : lhs.baseRow > rhs.baseRow;
}

void UniqueTableTransformer::addMember(Group *group, RowInfo *info, int row)
{
    std::pmr::vector<Member> &members = group->members;
    auto after = [this](const Member &lhs, const Member &rhs) {
        return isAfter(lhs, rhs);
    };
    if (members.size() > 2 * std::size_t(rowsOf(group)) + 16) {
        // Mostly rows that left (or a row listed twice, having left and
        // come back): keep each row of the group once.
        members.erase(std::remove_if(members.begin(), members.end(),
                                     [group](const Member &member) {
                                         return member.info->group != group;
                                     }),
                      members.end());
        std::sort(members.begin(), members.end(),
                  [](const Member &lhs, const Member &rhs) {
                      return lhs.baseRow < rhs.baseRow;
                  });
        members.erase(std::unique(members.begin(), members.end(),
                                  [](const Member &lhs, const Member &rhs) {
                                      return lhs.info == rhs.info;
                                  }),
                      members.end());
        std::make_heap(members.begin(), members.end(), after);
    }
    members.push_back(Member{row, info});
    std::push_heap(members.begin(), members.end(), after);
}

UniqueTableTransformer::RowInfo *UniqueTableTransformer::firstMember(
    Group *group)
{
    std::pmr::vector<Member> &members = group->members;
    if (rowsOf(group) == 0) {
        return nullptr;  // every row left: the group goes, its heap unread
    }
    auto after = [this](const Member &lhs, const Member &rhs) {
        return isAfter(lhs, rhs);
    };
    if (!members.empty() && members.front().info->group != group) {
        // The rows that can come to the top next sit near it; their infos,
        // scattered over memory in a large table, are fetched together.
        const std::size_t near = std::min<std::size_t>(members.size(), 7);
        for (std::size_t i = 1; i < near; ++i) {
            __builtin_prefetch(members[i].info);
        }
    }
    while (!members.empty() && members.front().info->group != group) {
        std::pop_heap(members.begin(), members.end(), after);
        members.pop_back();
    }
    return members.empty() ? nullptr : members.front().info;
}

UniqueTableTransformer::RowInfo *
UniqueTableTransformer::representativeAfter(Group *group, unsigned mark)
{
    // Every group's representative is its heap's top between events, and
    // only a row that joins can come before it.
    if (group->representative && group->joinedInScan != mark) {
        return group->representative;
    }
    return firstMember(group);
}

void UniqueTableTransformer::scanOrder()
{
    // Each group is settled by the first of its rows the scan meets: its
    // first row (keep mode 0) or its last (keep mode 1).
    nextMark();
    std::size_t  settled = 0;
    const std::size_t total = d_groups.size();
    const int    count   = int(d_rows.size());
    for (int k = 0; k < count && settled < total; ++k) {
        RowInfo *info  = d_rows[d_keepMode == e_LAST ? count - 1 - k : k];
        Group   *group = info->group;
        if (group->settledInScan == d_scan) {
            continue;
        }
        group->settledInScan     = d_scan;
        group->representativeRow = info->baseRow;  // renumbered or new
        ++settled;
        if (group->representative != info) {
            if (group->representative) {
                group->previousRepresentative = group->representative;
            }
            group->representative = info;
        }
    }
}

// ---- switching and following

void UniqueTableTransformer::copyColumnParts(tukt::TableEventBuilder *builder,
                                             const tukt::TableEvent  &event,
                                             kyrma::Allocator *scratch) const
{
    builder->columnDeletes.assign(event.columnDeletes.begin(),
                                  event.columnDeletes.end());
    if (event.version == 0) {
        builder->columnMoves.assign(event.columnMoves.begin(),
                                    event.columnMoves.end());
    }
    else {
        tukxi::MoveFormUtil::appendMovesOfOrder(
            &builder->columnMoves, event.columnMoveRanges, scratch);
    }
    builder->columnInserts.assign(event.columnInserts.begin(),
                                  event.columnInserts.end());
}

void UniqueTableTransformer::startUnique(const tukt::TableEvent *event)
{
    kemma::LocalSequentialAllocator<4096> scratch(allocator());
    rebuildGroups();

    // Where every base row was in the pass-through view (-1: new).
    tukxi::IndexMap map(d_lastBaseRowCount, &scratch);
    if (event) {
        map.removeRanges(event->rowDeletes);
        if (event->version == 0) {
            map.applyMoves(event->rowMoves);
        }
        else {
            map.applyRangeOrder(event->rowMoveRanges);
        }
        map.insertRanges(event->rowInserts);
    }
    std::pmr::vector<int> oldOfBase(&scratch);
    map.toIndexes(&oldOfBase);

    // Only the representatives stay; the view row of each base row.
    std::pmr::vector<int> mapping(&scratch);
    std::pmr::vector<int> viewOfBase(d_rows.size(), -1, &scratch);
    for (std::size_t i = 0; i < d_rows.size(); ++i) {
        if (d_rows[i]->group->representative == d_rows[i]) {
            viewOfBase[i] = int(mapping.size());
            mapping.push_back(i < oldOfBase.size() ? oldOfBase[i] : -1);
        }
    }
    tukt::TableEventBuilder builder(0, &scratch);
    tukxi::RowPermutation   permutation(&scratch);
    permutation.setMapping(d_lastBaseRowCount, mapping);
    permutation.addRowChanges(&builder);
    if (event) {
        copyColumnParts(&builder, *event, &scratch);
        for (const tukt::CellRange &range : event->cellUpdates) {
            for (int row = range.rowStart; row < range.rowStart + range.rowCount;
                 ++row) {
                const int view = row >= 0 && row < int(viewOfBase.size())
                                     ? viewOfBase[row]
                                     : -1;
                if (view >= 0 && (oldOfBase[row] >= 0)) {
                    builder.cellUpdates.push_back(tukt::CellRange{
                        view, 1, range.columnStart, range.columnCount});
                }
            }
        }
        tukxi::CellUpdateUtil::normalize(&builder.cellUpdates, &scratch);
    }
    tukt::TableEvent out;
    builder.event(&out);
    emitViewEvent(out);
}

void UniqueTableTransformer::stopUnique(const tukt::TableEvent &event)
{
    kemma::LocalSequentialAllocator<1024> scratch(allocator());
    tukt::TableEventBuilder               builder(0, &scratch);
    const int                             shown = d_shownRows.count();
    const int                             rows  = d_base->numRows();
    if (shown > 0) {
        builder.rowDeletes.push_back(tukt::IndexRange{0, shown});
    }
    if (rows > 0) {
        builder.rowInserts.push_back(tukt::IndexRange{0, rows});
    }
    copyColumnParts(&builder, event, &scratch);
    d_viewGroups.clear();
    d_viewGroupsValid = true;
    d_shownRows.clear();
    tukt::TableEvent out;
    builder.event(&out);
    emitViewEvent(out);
}

bool UniqueTableTransformer::updateCellsOnly(const tukt::TableEvent &event)
{
    if (!changesCellsOnly(event)) {
        return false;
    }
    // Mostly every range has the columns of the one before: asked once (a
    // column band's have the first one's).
    const bool             band     = event.isCellBand();
    const tukt::CellRange *previous = nullptr;
    for (const tukt::CellRange &range : event.cellUpdates) {
        if ((!previous || range.columnStart != previous->columnStart
             || range.columnCount != previous->columnCount)
            && touchesKey(range.columnStart, range.columnCount)) {
            return false;
        }
        if (band) {
            break;
        }
        previous = &range;
    }
    // No group and no representative changes: the cells of representatives
    // are the view's, at their groups' rows.  The shown rows' bits tell both
    // which rows those are and their view rows, without a visit to the
    // rows' infos or groups (scattered over memory in a large table).
    if (event.cellUpdates.size() == 1 && event.cellUpdates[0].rowCount == 1) [[likely]] {
        // One row, the usual write: nothing to gather or join.
        emitShownCells(event.cellUpdates[0]);
        return true;
    }
    if (event.cellUpdates.empty()) {
        // Nothing shown changed (a write the views below did not show).
        emitViewEvent(tukt::TableEvent());
        return true;
    }
    kemma::LocalSequentialAllocator<2048> scratch(allocator());
    std::pmr::vector<tukt::CellRange>     cells(&scratch);
    cells.reserve(event.cellUpdates.size());  // a row each, mostly
    if (band) {
        emitShownBand(&cells, event.cellUpdates);
        return true;
    }
    for (const tukt::CellRange &range : event.cellUpdates) {
        if (range.rowCount == 1) {
            // One row (a transaction's writes): no loop to set up.
            if (d_shownRows.test(range.rowStart)) {
                tukxi::CellUpdateUtil::append(&cells, viewRowOf(range.rowStart), 1,
                                              range.columnStart, range.columnCount);
            }
            continue;
        }
        for (int row = range.rowStart; row < range.rowStart + range.rowCount;
             ++row) {
            if (d_shownRows.test(row)) {
                tukxi::CellUpdateUtil::append(&cells, viewRowOf(row), 1, range.columnStart,
                                              range.columnCount);
            }
        }
    }
    tukxi::CellUpdateUtil::normalize(&cells, &scratch);
    tukt::TableEvent out;
    out.cellUpdates = cells;
    emitViewEvent(out);
    return true;
}

void UniqueTableTransformer::emitShownCells(const tukt::CellRange &range)
{
    tukt::CellRange  shown;
    tukt::TableEvent out;
    if (d_shownRows.test(range.rowStart)) {
        shown = tukt::CellRange{viewRowOf(range.rowStart), 1, range.columnStart,
                                range.columnCount};
        out.cellUpdates = tukt::Span<tukt::CellRange>(&shown, 1);
    }
    emitViewEvent(out);
}

void UniqueTableTransformer::emitShownBand(std::pmr::vector<tukt::CellRange> *cells,
                                          tukt::Span<tukt::CellRange>        band)
{
    // A band's rows ascend, and so do the view rows of the shown ones
    // (their ranks among the shown rows): joined where they touch as they
    // come, they are the band normalising would give.  Mostly few rows
    // are shown: the runs gather in a few on the stack, taken into
    // `*cells` a batch at a time.
    const int       columnStart = band[0].columnStart, columnCount = band[0].columnCount;
    const int       k_BATCH     = 32;
    tukt::CellRange batch[k_BATCH];
    int             batched = 0;
    int             runStart = 0, runCount = 0;
    const auto      endRun = [&] {
        if (batched == k_BATCH) {
            cells->insert(cells->end(), batch, batch + batched);
            batched = 0;
        }
        tukt::CellRange &run = batch[batched++];
        run.rowStart         = runStart;
        run.rowCount         = runCount;
        run.columnStart      = columnStart;
        run.columnCount      = columnCount;
    };
    for (const tukt::CellRange &range : band) {
        for (int row = range.rowStart; row < range.rowStart + range.rowCount; ++row) {
            const int view = d_shownRows.rankIfSet(row);
            if (view < 0) {
                continue;
            }
            if (runCount > 0 && runStart + runCount == view) {
                ++runCount;
                continue;
            }
            if (runCount > 0) {
                endRun();
            }
            runStart = view;
            runCount = 1;
        }
    }
    tukt::TableEvent out;
    if (runCount > 0) {
        endRun();
        cells->insert(cells->end(), batch, batch + batched);
        out.cellUpdates = *cells;
        out.markCellBand();
    }
    emitViewEvent(out);
}

bool UniqueTableTransformer::updateOneRowKey(const tukt::TableEvent &event)
{
    if (!changesCellsOnly(event) || event.cellUpdates.size() != 1
        || event.cellUpdates[0].rowCount != 1 || d_keyColumns.size() != 1) {
        return false;
    }
    const int row = event.cellUpdates[0].rowStart;
    // A table of fewer than four rows takes the full pass in
    // `updateKeysOnly`, which reads the key itself: it is read once.
    if (row < 0 || std::size_t(row) >= d_rowEntries.size()
        || d_rows.size() < 4) {
        return false;
    }
    kemma::LocalSequentialAllocator<1024> scratch(allocator());
    Key                                   key(&scratch);
    buildKey(&key, row, &scratch);
    // The same integer again: no group, representative or view row
    // changes, as `regroup` finds, so the event is that of a write of
    // other cells.
    const std::int64_t known = d_rowEntries[row].integer;
    std::int64_t       value = 0;
    if (key.size() == 1 && integralValue(&value, key.front().datum())
        && known != RowEntry::k_NO_INTEGER && value == known) {
        emitShownCells(event.cellUpdates[0]);
        return true;
    }
    // The key changes: the row's info (which takes its new group), and the
    // group of a row that shows it, are on their way together while the
    // group it joins is looked up.  A row that shows no group leaves its
    // group unread: its slot's count alone changes.
    const bool shown = d_shownRows.test(row);
    __builtin_prefetch(d_rows[row]);
    if (shown) {
        __builtin_prefetch(groupOfRow(row));
    }
    // A row joining a group that keeps its representative: the row's old
    // group alone may change what it shows.
    if (Group *to = keptGroupOf(row, key, shown)) {
        if (shown) {
            moveShownRow(row, to);
        }
        else {
            moveHiddenRow(row, to);
        }
        return true;
    }
    return updateKeysOnly(event, row, &key);
}

UniqueTableTransformer::Group *
UniqueTableTransformer::keptGroupOf(int row, const Key &key, bool shown)
{
    // The row's group is its entry's slot (read already), not the row's
    // info, scattered over memory in a large table.
    const int from = d_rowEntries[std::size_t(row)].slot;
    Group    *to   = nullptr;
    if (!findInteger(key, &to) || !to || to->slot == from || !to->representative) {
        return nullptr;  // a group made, or one the hash cannot tell
    }
    // The representative of the group joined stays before the row; and
    // the groups whose representatives matter are as every event leaves
    // them (their representatives of before the event are theirs), or the
    // full handling reports rows.  The group a hidden row leaves keeps its
    // representative and its view row.
    if (!isAfter(Member{row, nullptr}, Member{to->representativeRow, nullptr})
        || to->previousRepresentative != to->representative
        || to->inheritedIndex >= 0) {
        return nullptr;
    }
    if (shown) {
        const Group *old = d_slotGroups[std::size_t(from)];
        if (old->representativeRow != row || !old->representative
            || old->previousRepresentative != old->representative
            || old->inheritedIndex >= 0) {
            return nullptr;
        }
    }
    return to;
}

void UniqueTableTransformer::joinKeptGroup(int row, Group *to)
{
    RowInfo *info = d_rows[std::size_t(row)];
    --d_slotRows[std::size_t(d_rowEntries[std::size_t(row)].slot)];
    ++rowsOf(to);
    info->group                    = to;
    d_rowEntries[std::size_t(row)] = entryOf(to);
    addMember(to, info, row);  // the row stays in its old group's heap
                               // until it comes to the top there
}

void UniqueTableTransformer::moveHiddenRow(int row, Group *to)
{
    joinKeptGroup(row, to);
    emitViewEvent(tukt::TableEvent());
}

void UniqueTableTransformer::moveShownRow(int row, Group *to)
{
    Group    *from    = groupOfRow(row);
    const int oldSize = d_shownRows.count();
    const int oldView = viewRowOf(row);
    // The row is its group's representative: the group has none until its
    // next row is found.
    from->representative         = nullptr;
    from->previousRepresentative = nullptr;
    from->representativeRow      = -1;
    joinKeptGroup(row, to);
    addRank(row, -1);

    // The old group's next row shows it (its view row moves to that row's
    // rank), or the group goes with its view row.  Either is one part of
    // the event, made here as a mapping of the view rows would give it:
    // one triple moving the row (none when it stays), or one delete.
    kemma::LocalSequentialAllocator<1024> scratch(allocator());
    tukt::TableEventBuilder               builder(0, &scratch);
    RowInfo                              *next = firstMember(from);
    int                                   view = -1;
    if (next) {
        from->representative         = next;
        from->previousRepresentative = next;
        from->representativeRow      = next->baseRow;
        addRank(next->baseRow, 1);
        view = viewRowOf(next->baseRow);
        builder.cellUpdates.push_back(
            tukt::CellRange{view, 1, 0, d_base->numColumns()});
        tukxi::MoveFormUtil::appendMoveOfOne(&builder.rowMoves, oldView, view);
    }
    else {
        eraseGroup(from);
        builder.rowDeletes.push_back(tukt::IndexRange{oldView, 1});
    }

    // The list of shown groups is left for the next pass over every row to
    // bring back; the stored view rows stay right while no other group
    // moves.
    d_viewGroupsValid  = false;
    d_viewIndexesValid = d_viewIndexesValid
                         && (next ? view == oldView : oldView == oldSize - 1);
    if (next) {
        from->viewIndex = view;
    }

    tukt::TableEvent out;
    builder.event(&out);
    emitViewEvent(out);
}

namespace {

// A group a key update touched: its view row before the event (-1 for a
// group the event created) and the base row that showed it then.
struct Touched {
    UniqueTableTransformer_Group *group;
    int                           oldView;
    int                           oldShown;
};

// A group shown after a key update, at `view`, that was at `old` before
// (-1: new).
struct Placed {
    UniqueTableTransformer_Group *group;
    int                           view;
    int                           old;
};

// A block of untouched view rows moving from `from` to `to`.
struct Shift {
    int from;
    int to;
    int count;
};

}  // namespace

template <class REKEY>
void UniqueTableTransformer::rekeyUpdatedRows(RowChanges             *changes,
                                              const tukt::TableEvent &event,
                                              const REKEY &rekey) const
{
    for (const tukt::CellRange &range : event.cellUpdates) {
        const bool key = touchesKey(range.columnStart, range.columnCount);
        for (int row = range.rowStart; row < range.rowStart + range.rowCount;
             ++row) {
            if (key) {
                rekey(row);
            }
            changes->updated.emplace(
                row, tukt::IndexRange{range.columnStart, range.columnCount});
        }
    }
}

int UniqueTableTransformer::oldViewRow(tukt::TableEventBuilder *builder,
                                       Group                   *group,
                                       const RowInfo           *shown,
                                       int                      shownRow,
                                       int                      i,
                                       bool              placedBefore,
                                       const RowChanges &changes) const
{
    const std::pmr::vector<int> &moved   = changes.movedRepresentatives;
    const int                    columns = d_base->numColumns();
    int                          old     = -1;
    if (!placedBefore) {
        // A representative that founded a new group may keep its old row.
        if (std::binary_search(moved.begin(), moved.end(), shownRow)) {
            old = group->inheritedIndex;
            if (old >= 0) {
                builder->cellUpdates.push_back(tukt::CellRange{i, 1, 0, columns});
            }
        }
        return old;
    }
    const bool same = shown == group->previousRepresentative;
    if (same || group->inheritedIndex < 0) {
        old = group->viewIndex;
    }
    if (old >= 0 && same) {
        const auto ranges = changes.updated.equal_range(shownRow);
        for (auto it = ranges.first; it != ranges.second; ++it) {
            builder->cellUpdates.push_back(
                tukt::CellRange{i, 1, it->second.position, it->second.count});
        }
    }
    else if (old >= 0) {
        builder->cellUpdates.push_back(tukt::CellRange{i, 1, 0, columns});
    }
    return old;
}

bool UniqueTableTransformer::updateKeysOnly(const tukt::TableEvent &event,
                                            int                     knownRow,
                                            const Key              *knownKey)
{
    if (!changesCellsOnly(event)) {
        return false;
    }
    std::int64_t cells = 0;
    for (const tukt::CellRange &range : event.cellUpdates) {
        cells += std::max(range.rowCount, 0);
    }
    if (cells * 4 > std::int64_t(d_rows.size())) {
        return false;  // most rows change: the full pass costs no more
    }
    // Room for the index map's first chunk of runs (4 KiB) beside the
    // lists of a few rows: a key update allocates nothing.
    kemma::LocalSequentialAllocator<12288> scratch(allocator());
    std::pmr::vector<Touched>             touched(&scratch);
    std::pmr::vector<Group *>             created(&scratch);
    const unsigned                        mark    = nextMark();
    const int                             oldSize = d_shownRows.count();
    auto touch = [&](Group *group) {
        if (group->settledInScan != mark) {
            group->settledInScan = mark;
            const int shown      = group->representativeRow;
            group->viewIndex     = viewRowOfGroup(group);
            touched.push_back(Touched{group, group->viewIndex, shown});
        }
    };

    // The groups of every updated row keep their view rows of before the
    // event in `viewIndex` while it is handled.
    for (const tukt::CellRange &range : event.cellUpdates) {
        for (int row = range.rowStart; row < range.rowStart + range.rowCount;
             ++row) {
            // The row's info, which the rekey below reads, is fetched
            // beside its group.
            __builtin_prefetch(d_rows[row]);
            touch(groupOfRow(row));
        }
    }

    // Rows whose key cells changed join the group of their new key, as in
    // the full pass.
    RowChanges changes(&scratch);
    auto rekey = [&](int row) {
        RowInfo          *info       = d_rows[row];
        Group            *old        = info->group;
        const bool        wasShowing = old->representative == info;
        const std::size_t made       = created.size();
        if (!regroup(info, &created, row == knownRow ? knownKey : nullptr)) {
            return;
        }
        Group *group        = info->group;
        d_rowEntries[row]   = entryOf(group);
        group->joinedInScan = mark;
        addMember(group, info, row);  // the row stays in its old group's heap
                                      // until it comes to the top there
        if (created.size() > made) {
            group->settledInScan = mark;
            touched.push_back(Touched{group, -1, -1});
        }
        else {
            touch(group);
        }
        if (group->viewIndex < 0 && wasShowing) {
            changes.movedRepresentatives.push_back(row);
            group->inheritedIndex = old->viewIndex;
            old->inheritedIndex   = old->viewIndex;
        }
    };
    rekeyUpdatedRows(&changes, event, rekey);
    std::sort(changes.movedRepresentatives.begin(),
              changes.movedRepresentatives.end());

    // New representatives: the groups' first (or last) rows.  The rank
    // tree first loses the representatives that go, then gains the new.
    std::pmr::vector<int> oldViews(&scratch);  // of the groups before
    for (const Touched &entry : touched) {
        Group *group = entry.group;
        if (entry.oldView >= 0) {
            oldViews.push_back(entry.oldView);
        }
        RowInfo  *shown = representativeAfter(group, mark);
        const int shownRow = shown == group->representative
                                 ? group->representativeRow
                                 : shown ? shown->baseRow : -1;
        if (entry.oldShown >= 0 && shownRow != entry.oldShown) {
            addRank(entry.oldShown, -1);
        }
        group->representative    = shown;
        group->representativeRow = shownRow;
    }
    for (const Touched &entry : touched) {
        const int shownRow = entry.group->representativeRow;
        if (entry.group->representative && shownRow != entry.oldShown) {
            addRank(shownRow, 1);
        }
    }
    std::sort(oldViews.begin(), oldViews.end());

    // The touched groups still shown, at their new rows, with the rows they
    // had (the rules of the full pass), and their cell updates.
    tukt::TableEventBuilder      builder(0, &scratch);
    std::pmr::vector<Placed>     placed(&scratch);
    for (const Touched &entry : touched) {
        Group         *group = entry.group;
        const RowInfo *shown = group->representative;
        if (!shown) {
            continue;
        }
        const int shownRow = group->representativeRow;
        const int i        = viewRowOf(shownRow);
        const int old      = oldViewRow(&builder, group, shown, shownRow, i,
                                        entry.oldView >= 0, changes);
        placed.push_back(Placed{group, i, old});
        group->viewIndex = i;
    }
    std::sort(placed.begin(), placed.end(),
              [](const Placed &a, const Placed &b) { return a.view < b.view; });

    // The mapping from new view rows to old ones, as runs: the untouched
    // groups keep their order and fill the rows between the placed ones.
    const int       newSize = oldSize - int(oldViews.size()) + int(placed.size());
    tukxi::IndexMap map(&scratch);
    std::pmr::vector<Shift> blocks(&scratch);  // untouched rows that move
    int             next    = 0;  // the next new row
    int             kept    = 0;  // the next old row to look at
    std::size_t     skipped = 0;  // old rows of touched groups passed
    auto keepUntouched = [&](int count) {
        while (count > 0) {
            while (skipped < oldViews.size() && oldViews[skipped] == kept) {
                ++skipped;
                ++kept;
            }
            const int limit =
                skipped < oldViews.size() ? oldViews[skipped] : oldSize;
            const int length = std::min(count, limit - kept);
            map.append(tukxi::IndexMap::Run{next, length, kept});
            if (length > 0 && next != kept) {
                blocks.push_back(Shift{kept, next, length});
            }
            next += length;
            kept += length;
            count -= length;
        }
    };
    for (const Placed &entry : placed) {
        keepUntouched(entry.view - next);
        map.append(tukxi::IndexMap::Run{next, 1, entry.old});
        ++next;
    }
    keepUntouched(newSize - next);
    map.setBaseSize(oldSize);

    // The view order follows the shown rows; the list of shown groups is
    // left for the next pass over every row to bring back.
    d_viewGroupsValid = false;
    // The stored view rows stay right while no untouched group moves.
    d_viewIndexesValid = d_viewIndexesValid && blocks.empty();

    // The groups settle; those left without rows go.
    for (const Touched &entry : touched) {
        Group *group = entry.group;
        if (group->representative) {
            group->previousRepresentative = group->representative;
            group->inheritedIndex         = -1;
        }
        else {
            eraseGroup(group);
        }
    }

    tukxi::RowPermutation permutation(&scratch);
    permutation.setMappingFromRanges(map);
    permutation.addRowChanges(&builder);
    tukxi::CellUpdateUtil::normalize(&builder.cellUpdates, &scratch);
    tukt::TableEvent out;
    builder.event(&out);
    emitViewEvent(out);
    return true;
}

void UniqueTableTransformer::updateUnique(const tukt::TableEvent &event,
                                          bool                    rekeyAll)
{
    if (!rekeyAll && (updateCellsOnly(event) || updateOneRowKey(event)
                      || updateKeysOnly(event))) {
        return;
    }
    refreshViewIndexes();
    kemma::LocalSequentialAllocator<4096> scratch(allocator());
    std::pmr::vector<Group *>             created(&scratch);

    // 1. Row infos follow the base rows.
    for (const tukt::IndexRange &range : event.rowDeletes) {
        for (int i = range.position; i < range.position + range.count; ++i) {
            leaveGroup(d_rows[i]);
            freeRowInfo(d_rows[i]);
        }
        d_rows.erase(d_rows.begin() + range.position,
                     d_rows.begin() + range.position + range.count);
    }
    if (event.version != 0) {
        tukxi::PermutationUtil::applyRangeOrder(&d_rows, event.rowMoveRanges, 0);
    }
    else if (tukt::TableEventUtil::exceedsMoveBudget(int(d_rows.size()),
                                                     event.rowMoves)) {
        tukxi::PermutationUtil::applyMovesInOnePass(&d_rows, event.rowMoves,
                                                    &scratch);
    }
    else {
        tukxi::PermutationUtil::applyMoves(&d_rows, event.rowMoves);
    }
    for (const tukt::IndexRange &range : event.rowInserts) {
        d_rows.insert(d_rows.begin() + range.position, range.count, nullptr);
    }
    const bool renumber = !event.rowDeletes.empty() || hasRowMoves(event)
                          || !event.rowInserts.empty();
    if (renumber) {
        for (std::size_t i = 0; i < d_rows.size(); ++i) {
            if (!d_rows[i]) {
                d_rows[i] = newRowInfo(int(i));
                assignGroup(d_rows[i], &created);
            }
            d_rows[i]->baseRow = int(i);
        }
    }

    // 2. Rows whose key cells changed join the group of their new key; the
    // updated column ranges are kept per base row.
    RowChanges changes(&scratch);
    auto rekey = [&](int row) {
        RowInfo   *info       = d_rows[row];
        Group     *old        = info->group;
        const bool wasShowing = old->representative == info;
        if (regroup(info, &created) && info->group->viewIndex < 0
            && wasShowing) {
            // A representative that founds a new group hands it its row.
            changes.movedRepresentatives.push_back(row);
            info->group->inheritedIndex = old->viewIndex;
            old->inheritedIndex         = old->viewIndex;
        }
    };
    if (rekeyAll) {
        for (int row = 0; row < int(d_rows.size()); ++row) {
            rekey(row);
        }
    }
    rekeyUpdatedRows(&changes, event, rekey);
    std::sort(changes.movedRepresentatives.begin(),
              changes.movedRepresentatives.end());

    // 3. Groups without rows go; new ones that lost their rows again too.
    const int oldSize = int(d_viewGroups.size());
    for (Group *group : d_viewGroups) {
        if (rowsOf(group) == 0) {
            eraseGroup(group);
        }
    }
    for (Group *group : created) {
        if (rowsOf(group) == 0) {
            eraseGroup(group);
        }
    }

    // 4. Representatives.
    scanOrder();

    // 5. The new view order from the representatives in base order, and
    // the old view row of each.
    std::pmr::vector<int>             mapping(&scratch);
    tukt::TableEventBuilder           builder(0, &scratch);
    d_viewGroups.clear();
    for (RowInfo *info : d_rows) {
        Group *group = info->group;
        if (group->representative != info) {
            continue;
        }
        const int i   = int(d_viewGroups.size());
        const int old =
            oldViewRow(&builder, group, info, info->baseRow, i,
                       group->viewIndex >= 0, changes);
        mapping.push_back(old);
        group->previousRepresentative = info;
        group->viewIndex              = i;
        group->inheritedIndex         = -1;
        d_viewGroups.push_back(group);
    }
    d_viewGroupsValid = true;
    refreshMembers();
    refreshRanks();
    refreshRowGroups();
    d_viewIndexesValid = true;

    // 6. and 7. The event.
    tukxi::RowPermutation permutation(&scratch);
    permutation.setMapping(oldSize, mapping);
    permutation.addRowChanges(&builder);
    tukxi::CellUpdateUtil::normalize(&builder.cellUpdates, &scratch);
    copyColumnParts(&builder, event, &scratch);
    tukt::TableEvent out;
    builder.event(&out);
    emitViewEvent(out);
}

inline void UniqueTableTransformer::processBaseEvent(const tukt::TableEvent &event)
{
    const bool wasUnique = isUnique();
    bool       rekeyAll  = false;
    if (event.changesColumns()) {
        kemma::LocalSequentialAllocator<1024> scratch(allocator());
        std::pmr::vector<int>                 oldKeys(d_keyColumns, &scratch);
        resolveKeyColumns();
        rekeyAll = wasUnique && isUnique() && keysChanged(oldKeys, event);
    }
    const bool nowUnique = isUnique();
    if (!wasUnique && !nowUnique) {
        emitViewEvent(event);
    }
    else if (!wasUnique) {
        startUnique(&event);
    }
    else if (!nowUnique) {
        stopUnique(event);
    }
    else {
        updateUnique(event, rekeyAll);
    }
    d_lastBaseRowCount = d_base->numRows();
}

void UniqueTableTransformer::processEvent(const tukp::Table *,
                                          const tukt::TableEvent &event)
{
    // The entry of a one-row write of a key's row, and where the row's
    // info is, are on their way while the event's handling starts.  The
    // group and the info wait until the entry tells that the key changed:
    // often the key is only written again.  A write of other columns reads neither.
    if (event.cellUpdates.size() == 1 && event.cellUpdates[0].rowCount == 1
        && touchesKey(event.cellUpdates[0].columnStart, event.cellUpdates[0].columnCount)) {
        const std::size_t row = std::size_t(event.cellUpdates[0].rowStart);
        if (row < d_rowEntries.size() && row < d_rows.size()) {
            __builtin_prefetch(&d_rowEntries[row]);
            __builtin_prefetch(&d_rows[row]);
        }
    }
    setPending(false);
    ProcessEventScope processing(this, event);

    // The groups change before the view's event goes out: a failure then
    // leaves them partly updated, so they are rebuilt from the base.  A
    // failure after it is an observer's, the view being in step.  An
    // event delivered from inside this one's delivery notes its own.
    const int previousRows = isUnique() ? d_shownRows.count() : d_lastBaseRowCount;
    // The body stays in line here: a one-row write makes no call for it.
    tukxi::RecoveryUtil::handle(
        &d_emitted, d_outOfStep,
        [&]() __attribute__((always_inline)) { processBaseEvent(event); },
        [&] { resynchronize(event, previousRows); },
        [&] { dropGroups(event, previousRows); });
}

void UniqueTableTransformer::resynchronize(const tukt::TableEvent &event, int previousRows)
{
    d_outOfStep = false;
    setChainKind(k_CHAIN_KIND);
    resolveKeyColumns();
    if (isUnique()) {
        rebuildGroups();
    }
    else {
        forgetGroups();
    }
    d_lastBaseRowCount = d_base->numRows();
    emitReplacement(event, previousRows, numRows());
}

void UniqueTableTransformer::forgetGroups()
{
    freeAllRows();
    d_viewGroups.clear();
    d_viewGroupsValid  = true;
    d_viewIndexesValid = true;
    d_groups.clear();
    clearSlots();
    d_integerGroups.clear();
    d_integerIndexMade = false;
    d_otherKeyGroups   = 0;
    d_shownRows.clear();
}

void UniqueTableTransformer::dropGroups(const tukt::TableEvent &event, int previousRows)
{
    forgetGroups();
    d_outOfStep        = true;
    d_lastBaseRowCount = d_base->numRows();
    setChainKind(0);               // no view below takes a cell through this one in line,
    tukpi::ChainShape::advance();  // nor up a chain it proved before
    const int shown = numRows();   // none, or the base's while it passes through
    if (previousRows > 0 || shown > 0 || event.changesColumns()) {
        emitReplacement(event, previousRows, shown);
    }
}

void UniqueTableTransformer::emitReplacement(const tukt::TableEvent &event,
                                             int                     deleted,
                                             int                     inserted)
{
    const tukxi::RecoveryUtil::RowsReplaced out(event, deleted, inserted);
    emitViewEvent(out.event());
}

bool UniqueTableTransformer::takeBaseCell(int row, int column, const tukpi::CellSource &source)
{
    // Out of step, the cell's event comes to `processEvent`, which rebuilds.
    return !d_outOfStep && takeChainedCell(row, column, source);
}

bool UniqueTableTransformer::takeEmptyEvent()
{
    return !d_outOfStep && takeChainedEmptyEvent();
}

// ---- the table protocol

int UniqueTableTransformer::baseRow(int row) const
{
    return isUnique() ? d_shownRows.select(row) : row;
}

bool UniqueTableTransformer::isInRange(int row, int column) const
{
    return row >= 0 && row < numRows() && column >= 0 && column < numColumns();
}

int UniqueTableTransformer::numRows() const
{
    return isUnique() ? d_shownRows.count() : d_base->numRows();
}

int UniqueTableTransformer::numColumns() const
{
    return d_base->numColumns();
}

void UniqueTableTransformer::getValue(kemd::ManagedDatum *result,
                                      int                 row,
                                      int                 column) const
{
    tukp::TableStatistics &statistics = tableStatistics();
    tukp::TableStatistics::add(&statistics.getValueCount, 1);
    tukp::TableStatistics::add(&statistics.valuePtrCount, 1);
    d_base->getValue(result, baseRow(row), column);
}

int UniqueTableTransformer::getValueChecked(kemd::ManagedDatum *result,
                                            int                 row,
                                            int                 column) const
{
    tukp::TableStatistics &statistics = tableStatistics();
    tukp::TableStatistics::add(&statistics.getValueCount, 1);
    if (!isInRange(row, column)) {
        return -1;
    }
    tukp::TableStatistics::add(&statistics.valuePtrCount, 1);
    return d_base->getValueChecked(result, baseRow(row), column);
}

const kemd::Datum *UniqueTableTransformer::valuePtr(kemd::ManagedDatum *buffer,
                                                    int                 row,
                                                    int column) const
{
    tukp::TableStatistics::add(&tableStatistics().valuePtrCount, 1);
    return d_base->valuePtr(buffer, baseRow(row), column);
}

const kemd::Datum *UniqueTableTransformer::valuePtrChecked(
    kemd::ManagedDatum *buffer,
    int                 row,
    int                 column) const
{
    tukp::TableStatistics &statistics = tableStatistics();
    tukp::TableStatistics::add(&statistics.valuePtrCount, 1);
    if (!isInRange(row, column)) {
        return nullptr;
    }
    tukp::TableStatistics::add(&statistics.valuePtrCount, 1);
    return d_base->valuePtrChecked(buffer, baseRow(row), column);
}

}  // namespace tukx
