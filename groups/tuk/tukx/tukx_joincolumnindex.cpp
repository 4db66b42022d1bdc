#include <tukx_joincolumnindex.h>

#include <tukxi_moveformutil.h>
#include <tukxi_permutationutil.h>

#include <tukp_table.h>
#include <tukt_datumequalityvisitor.h>
#include <tukt_indexrange.h>
#include <tukt_tableevent.h>
#include <tukt_tableeventbuilder.h>
#include <tukt_tableeventutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <iterator>

namespace tukx {
namespace {

const JoinColumnIndex::RowList &sharedEmptyList()
{
    static const JoinColumnIndex::RowList empty;
    return empty;
}

// Events of one insert or delete range shift each list in place rather
// than relist every row after the place when the keys are this many times
// fewer than those rows: a list's shift is a tight loop over its rows.
const int k_ROWS_PER_KEY_TO_SHIFT = 16;

// How far ahead the relisting pass asks for the entry of a row.
const int k_PREFETCH_ROWS = 16;

}  // namespace

JoinColumnIndex::JoinColumnIndex(const tukp::Table *table,
                                 std::string_view   columnName,
                                 kyrma::Allocator  *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_table_p(table)
, d_columnName(columnName, d_allocator_p)
, d_column(-1)
, d_entries(Map::allocator_type(d_allocator_p))
, d_store(d_allocator_p)
, d_freeEntries(d_allocator_p)
, d_rowEntries(d_allocator_p)
, d_pass(0)
{
}

JoinColumnIndex::JoinColumnIndex(const JoinColumnIndex &other,
                                 kyrma::Allocator      *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_table_p(other.d_table_p)
, d_columnName(other.d_columnName, d_allocator_p)
, d_column(other.d_column)
, d_entries(Map::allocator_type(d_allocator_p))
, d_store(d_allocator_p)
, d_freeEntries(d_allocator_p)
, d_rowEntries(d_allocator_p)
, d_pass(0)
{
}

JoinColumnIndex::~JoinColumnIndex()
{
    clear();
}

void JoinColumnIndex::clear()
{
    d_rowEntries.clear();
    // Every entry of the store, not only those of the tree: an entry whose
    // tree insert failed holds its key too (a free one holds nil).
    for (Entry &entry : d_store) {
        kemd::Datum::destroy(entry.key, d_allocator_p);
    }
    d_entries.clear();
    d_freeEntries.clear();
    d_store.clear();
}

void JoinColumnIndex::build()
{
    clear();
    d_column = d_table_p->columnIndex(d_columnName);
    if (d_column < 0) {
        return;
    }
    try {
        indexEveryRow();
    }
    catch (...) {
        dropAll();
        throw;
    }
}

void JoinColumnIndex::dropAll()
{
    // A build or an event cut short by a failed allocation leaves lists
    // that no longer fit the rows (or rows without an entry): the next
    // event's renumbering would write past them.  Nothing is kept, and that
    // event rebuilds from the table instead.
    clear();
    d_column = k_STALE;
}

void JoinColumnIndex::indexEveryRow()
{
    kemma::LocalSequentialAllocator<2048> scratchAllocator(d_allocator_p);
    kemd::ManagedDatum                    scratch(&scratchAllocator);
    const int                             rows = d_table_p->numRows();
    d_rowEntries.resize(rows, nullptr);
    for (int row = 0; row < rows; ++row) {
        Entry *entry = entryFor(*d_table_p->valuePtr(&scratch, row, d_column));
        entry->rows.push_back(row);
        d_rowEntries[row] = entry;
    }
}

const JoinColumnIndex::RowList &
JoinColumnIndex::rowsForKey(const kemd::Datum &key) const
{
    const auto found = d_entries.find(key);
    return found == d_entries.end() ? sharedEmptyList() : found->second->rows;
}

JoinColumnIndex::Entry *JoinColumnIndex::entryFor(const kemd::Datum &value)
{
    auto found = d_entries.lower_bound(value);
    if (found != d_entries.end() && !d_entries.key_comp()(value, found->first)) {
        return found->second;
    }
    // Only a new entry clones its key.
    Entry *entry;
    if (d_freeEntries.empty()) {
        d_store.push_back(Entry{kemd::Datum::createNull(), RowList(d_allocator_p)});
        entry = &d_store.back();
    }
    else {
        entry = d_freeEntries.back();
        d_freeEntries.pop_back();
    }
    entry->key = kemd::Datum::clone(value, d_allocator_p);
    d_entries.emplace_hint(found, entry->key, entry);
    return entry;
}

void JoinColumnIndex::dropEntry(Entry *entry)
{
    // The list keeps its storage for the entry's next use.
    entry->rows.clear();
    d_entries.erase(entry->key);
    kemd::Datum::destroy(entry->key, d_allocator_p);
    entry->key = kemd::Datum::createNull();
    d_freeEntries.push_back(entry);
}

void JoinColumnIndex::removeFromEntry(Entry *entry, int row)
{
    RowList   &rows  = entry->rows;
    const auto found = std::lower_bound(rows.begin(), rows.end(), row);
    if (found != rows.end() && *found == row) {
        rows.erase(found);
    }
    if (rows.empty()) {
        dropEntry(entry);
    }
}

void JoinColumnIndex::processEvent(const tukt::TableEvent &event)
{
    if (event.changesColumns() || d_column == k_STALE) {
        build();
        return;
    }
    if (d_column < 0) {
        return;
    }
    const int fresh = d_table_p->columnIndex(d_columnName);
    d_column        = fresh;
    try {
        kemma::LocalSequentialAllocator<2048> scratchAllocator(d_allocator_p);
        kemd::ManagedDatum                    scratch(&scratchAllocator);
        if (event.version != 0 && !event.rowMoveRanges.empty()) {
            tukt::TableEventBuilder builder(0, &scratchAllocator);
            tukxi::MoveFormUtil::toTripleForm(event, &builder);
            tukt::TableEvent converted;
            builder.event(&converted);
            applyRowChanges(converted, &scratch);
        }
        else {
            applyRowChanges(event, &scratch);
        }
        for (const tukt::CellRange &range : event.cellUpdates) {
            if (fresh >= range.columnStart
                && fresh < range.columnStart + range.columnCount) {
                rekeyRows(range.rowStart, range.rowCount, &scratch);
            }
        }
    }
    catch (...) {
        dropAll();
        throw;
    }
}

void JoinColumnIndex::applyRowChanges(const tukt::TableEvent &event,
                                      kemd::ManagedDatum     *scratch)
{
    const bool hasMoves = event.version == 0 && !event.rowMoves.empty();
    if (event.rowDeletes.empty() && !hasMoves && event.rowInserts.empty()) {
        return;
    }
    // Rows before the first place any part touches keep their numbers.
    int first = int(d_rowEntries.size());
    for (const tukt::IndexRange &range : event.rowDeletes) {
        first = std::min(first, range.position);
    }
    if (hasMoves) {
        for (const tukt::IndexMove &move : event.rowMoves) {
            first = std::min({first, move.position, move.destination});
        }
    }
    for (const tukt::IndexRange &range : event.rowInserts) {
        first = std::min(first, range.position);
    }
    if (event.rowDeletes.empty() && event.rowInserts.empty()) {
        // Moves alone keep the rows after the last place they touch.
        int end = first;
        for (const tukt::IndexMove &move : event.rowMoves) {
            end = std::max({end, move.position + move.count, move.destination});
        }
        moveRows(event);
        relistWithin(first, std::min(end, int(d_rowEntries.size())));
        return;
    }
    if (!hasMoves && event.rowDeletes.size() + event.rowInserts.size() == 1
        && numKeys() * k_ROWS_PER_KEY_TO_SHIFT
               <= int(d_rowEntries.size()) - first) {
        if (event.rowDeletes.empty()) {
            shiftOverInsert(event.rowInserts[0], scratch);
        }
        else {
            shiftOverDelete(event.rowDeletes[0]);
        }
        return;
    }
    // Every list keeps its rows before `first`; the slots after them are
    // written over in place by one pass over the new numbering, once each
    // list has the length it ends with: a deleted row takes a slot off the
    // end of its list and an inserted row adds one.
    std::pmr::vector<Entry *> emptied(d_allocator_p);
    for (const tukt::IndexRange &range : event.rowDeletes) {
        const auto begin = d_rowEntries.begin() + range.position;
        for (auto it = begin; it != begin + range.count; ++it) {
            (*it)->rows.pop_back();
        }
        emptied.insert(emptied.end(), begin, begin + range.count);
        d_rowEntries.erase(begin, begin + range.count);
    }
    if (hasMoves) {
        moveRows(event);
    }
    int offset = 0;
    for (auto it = event.rowInserts.end(); it != event.rowInserts.begin();) {
        --it;
        const int at = it->position + offset;
        d_rowEntries.insert(d_rowEntries.begin() + at, it->count, nullptr);
        for (int k = 0; k < it->count; ++k) {
            Entry *entry = entryFor(*d_table_p->valuePtr(scratch, at + k, d_column));
            entry->rows.push_back(at + k);  // a slot for the pass below
            d_rowEntries[at + k] = entry;
        }
        offset += it->count;
    }
    relistFrom(first);
    dropEmptied(&emptied);
}

void JoinColumnIndex::shiftOverDelete(const tukt::IndexRange &range)
{
    // A list's deleted rows are one stretch of it, and the rows after it
    // move down by the range's count.
    const int end = range.position + range.count;
    for (const auto &[key, entry] : d_entries) {
        RowList   &rows = entry->rows;
        const auto from = std::lower_bound(rows.begin(), rows.end(), range.position);
        const auto to   = std::lower_bound(from, rows.end(), end);
        const auto last =
            std::transform(to, rows.end(), from,
                           [&](int row) { return row - range.count; });
        rows.erase(last, rows.end());
    }
    const auto begin = d_rowEntries.begin() + range.position;
    std::pmr::vector<Entry *> emptied(begin, begin + range.count, d_allocator_p);
    d_rowEntries.erase(begin, begin + range.count);
    dropEmptied(&emptied);
}

void JoinColumnIndex::shiftOverInsert(const tukt::IndexRange &range,
                                      kemd::ManagedDatum     *scratch)
{
    // A list's inserted rows are one stretch of it, at the place of the rows
    // from the range's position on, which move up by the range's count.
    // Each entry of an inserted row counts them in its cursor and takes a
    // slot for each at the end of its list first.
    const std::uint64_t pass = ++d_pass;
    const int           at   = range.position;
    const int           end  = at + range.count;
    d_rowEntries.insert(d_rowEntries.begin() + at, range.count, nullptr);
    for (int row = at; row < end; ++row) {
        Entry *entry = entryFor(*d_table_p->valuePtr(scratch, row, d_column));
        if (entry->pass != pass) {
            entry->pass   = pass;
            entry->cursor = 0;
        }
        ++entry->cursor;
        entry->rows.push_back(row);
        d_rowEntries[row] = entry;
    }
    for (const auto &[key, entry] : d_entries) {
        RowList  &rows     = entry->rows;
        const int inserted = entry->pass == pass ? entry->cursor : 0;
        const auto kept    = rows.end() - inserted;
        const auto from    = std::lower_bound(rows.begin(), kept, at);
        if (inserted == 0) {
            std::transform(from, kept, from,
                           [&](int row) { return row + range.count; });
            continue;
        }
        std::transform(std::make_reverse_iterator(kept),
                       std::make_reverse_iterator(from),
                       std::make_reverse_iterator(rows.end()),
                       [&](int row) { return row + range.count; });
        entry->cursor = int(from - rows.begin());
    }
    for (int row = at; row < end; ++row) {
        Entry *entry = d_rowEntries[row];
        entry->rows[std::size_t(entry->cursor++)] = row;
    }
}

void JoinColumnIndex::dropEmptied(std::pmr::vector<Entry *> *emptied)
{
    // An entry of deleted rows that no row holds any more goes.
    std::sort(emptied->begin(), emptied->end());
    emptied->erase(std::unique(emptied->begin(), emptied->end()), emptied->end());
    for (Entry *entry : *emptied) {
        if (entry->rows.empty()) {
            dropEntry(entry);
        }
    }
}

void JoinColumnIndex::moveRows(const tukt::TableEvent &event)
{
    if (tukt::TableEventUtil::exceedsMoveBudget(int(d_rowEntries.size()),
                                                event.rowMoves)) {
        tukxi::PermutationUtil::applyMovesInOnePass(&d_rowEntries, event.rowMoves,
                                                    d_allocator_p);
    }
    else {
        tukxi::PermutationUtil::applyMoves(&d_rowEntries, event.rowMoves);
    }
}

void JoinColumnIndex::relistWithin(int first, int end)
{
    // The rows in [first, end) were reordered among themselves, so each
    // entry holds as many of them as before, in the same stretch of its
    // list: the stretch is found once and written over in ascending order.
    ++d_pass;
    for (int row = first; row < end; ++row) {
        Entry *entry = d_rowEntries[row];
        if (entry->pass != d_pass) {
            entry->pass   = d_pass;
            entry->cursor = int(std::lower_bound(entry->rows.begin(),
                                                 entry->rows.end(), first)
                                - entry->rows.begin());
        }
        entry->rows[std::size_t(entry->cursor++)] = row;
    }
}

void JoinColumnIndex::relistFrom(int first)
{
    // Each list has the length it ends with and its rows from `first` on are
    // its last ones, so walking down from the last row gives each row the
    // last slot of its list not yet written, with no search.  Walking the
    // rows, not the tree, meets the entries in the order of the rows, which
    // is far kinder to the caches than key order.
    const std::uint64_t pass = ++d_pass;
    for (int row = int(d_rowEntries.size()); row-- > first;) {
        if (row - k_PREFETCH_ROWS >= first) {
            // Rows of distinct values meet entries all over the store.
            __builtin_prefetch(d_rowEntries[std::size_t(row - k_PREFETCH_ROWS)], 1);
        }
        Entry    *entry = d_rowEntries[row];
        const int slot  = (entry->pass == pass ? entry->cursor
                                               : int(entry->rows.size()))
                         - 1;
        entry->pass     = pass;
        entry->cursor   = slot;
        entry->rows[std::size_t(slot)] = row;
    }
}

// Starts on a cache line: the shift of the insert below, a short loop that
// an update of a key with many rows spends most of its time in, was seen to
// cost a fifth more when unrelated code before it moved it across a line.
[[gnu::aligned(64)]] void JoinColumnIndex::rekeyRows(int                 start,
                                                     int                 count,
                                                     kemd::ManagedDatum *scratch)
{
    const int end = std::min(start + count, int(d_rowEntries.size()));
    for (int row = std::max(start, 0); row < end; ++row) {
        const kemd::Datum *cell    = d_table_p->valuePtr(scratch, row, d_column);
        Entry             *current = d_rowEntries[row];
        if (tukt::DatumEqualityVisitor::areEqual(*cell, current->key)) {
            continue;
        }
        Entry *next = entryFor(*cell);
        if (next == current) {
            continue;  // equal under the key order though not equal values
        }
        removeFromEntry(current, row);
        RowList &rows = next->rows;
        rows.insert(std::lower_bound(rows.begin(), rows.end(), row), row);
        d_rowEntries[row] = next;
    }
}

bool JoinColumnIndex::isConsistent() const
{
    if (d_column < 0) {
        return d_entries.empty() && d_rowEntries.empty();
    }
    std::size_t listed = 0;
    for (const auto &[key, entry] : d_entries) {
        const RowList &rows = entry->rows;
        if (rows.empty() || !tukt::DatumEqualityVisitor::areEqual(entry->key, key)) {
            return false;
        }
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const int row = rows[i];
            if ((i > 0 && rows[i - 1] >= row) || row < 0
                || row >= int(d_rowEntries.size())
                || d_rowEntries[row] != entry) {
                return false;
            }
        }
        listed += rows.size();
    }
    return listed == d_rowEntries.size();
}

}  // namespace tukx
