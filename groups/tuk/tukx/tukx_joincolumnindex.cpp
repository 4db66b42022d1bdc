#include <tukx_joincolumnindex.h>

#include <tukxi_moveformutil.h>
#include <tukxi_permutationutil.h>

#include <tukp_table.h>
#include <tukt_datumequalityvisitor.h>
#include <tukt_tableevent.h>
#include <tukt_tableeventbuilder.h>
#include <tukt_tableeventutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>

namespace tukx {
namespace {

const JoinColumnIndex::RowList &sharedEmptyList()
{
    static const JoinColumnIndex::RowList empty;
    return empty;
}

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
    for (const auto &[key, entry] : d_entries) {
        kemd::Datum::destroy(entry->key, d_allocator_p);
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
    const int fresh = d_table_p->columnIndex(d_columnName);
    if (event.changesColumns()) {
        build();
        return;
    }
    if (d_column < 0) {
        return;
    }
    d_column = fresh;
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
    unlistFrom(first);
    std::pmr::vector<Entry *> emptied(d_allocator_p);
    for (const tukt::IndexRange &range : event.rowDeletes) {
        const auto begin = d_rowEntries.begin() + range.position;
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
            // Listed by the pass below, which starts at or before `at`.
            d_rowEntries[at + k] =
                entryFor(*d_table_p->valuePtr(scratch, at + k, d_column));
        }
        offset += it->count;
    }
    listFrom(first);
    // An entry of deleted rows that no row holds any more goes.
    std::sort(emptied.begin(), emptied.end());
    emptied.erase(std::unique(emptied.begin(), emptied.end()), emptied.end());
    for (Entry *entry : emptied) {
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

void JoinColumnIndex::unlistFrom(int first)
{
    // The rows from `first` on end every list they are in, so each drops
    // its last one: the lists' storage is not even read.  Both passes walk
    // the rows, not the tree: the entries come in the order of the rows,
    // which is far kinder to the caches than key order.
    const int rows = int(d_rowEntries.size());
    for (int row = first; row < rows; ++row) {
        d_rowEntries[row]->rows.pop_back();
    }
}

void JoinColumnIndex::listFrom(int first)
{
    const int rows = int(d_rowEntries.size());
    for (int row = first; row < rows; ++row) {
        d_rowEntries[row]->rows.push_back(row);
    }
}

void JoinColumnIndex::rekeyRows(int start, int count, kemd::ManagedDatum *scratch)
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
