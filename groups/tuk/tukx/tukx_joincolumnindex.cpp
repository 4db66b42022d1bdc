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
, d_entries(d_allocator_p)
, d_rowEntries(d_allocator_p)
{
}

JoinColumnIndex::JoinColumnIndex(const JoinColumnIndex &other,
                                 kyrma::Allocator      *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_table_p(other.d_table_p)
, d_columnName(other.d_columnName, d_allocator_p)
, d_column(other.d_column)
, d_entries(d_allocator_p)
, d_rowEntries(d_allocator_p)
{
}

JoinColumnIndex::~JoinColumnIndex() = default;

void JoinColumnIndex::clear()
{
    d_rowEntries.clear();
    d_entries.clear();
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
    d_rowEntries.resize(rows, d_entries.end());
    for (int row = 0; row < rows; ++row) {
        indexRow(row, &scratch);
    }
}

const JoinColumnIndex::RowList &
JoinColumnIndex::rowsForKey(const kemd::Datum &key) const
{
    const auto found = d_entries.find(key);
    return found == d_entries.end() ? sharedEmptyList() : found->second;
}

JoinColumnIndex::EntryIt JoinColumnIndex::entryFor(const kemd::Datum &value)
{
    auto found = d_entries.lower_bound(value);
    if (found == d_entries.end() || d_entries.key_comp()(value, found->first)) {
        // Only a new entry clones its key.
        found = d_entries.emplace_hint(found, JoinKey(value, d_allocator_p),
                                       RowList(d_allocator_p));
    }
    return found;
}

void JoinColumnIndex::indexRow(int row, kemd::ManagedDatum *scratch)
{
    const kemd::Datum *cell  = d_table_p->valuePtr(scratch, row, d_column);
    const EntryIt      entry = entryFor(*cell);
    entry->second.push_back(row);
    d_rowEntries[row] = entry;
}

void JoinColumnIndex::removeFromEntry(EntryIt entry, int row)
{
    RowList   &rows  = entry->second;
    const auto found = std::lower_bound(rows.begin(), rows.end(), row);
    if (found != rows.end() && *found == row) {
        rows.erase(found);
    }
    if (rows.empty()) {
        d_entries.erase(entry);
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
    for (const tukt::IndexRange &range : event.rowDeletes) {
        const auto first = d_rowEntries.begin() + range.position;
        for (auto it = first; it != first + range.count; ++it) {
            // The lists are rebuilt below; only their sizes matter now.
            RowList &rows = (*it)->second;
            rows.pop_back();
            if (rows.empty()) {
                d_entries.erase(*it);
            }
        }
        d_rowEntries.erase(first, first + range.count);
    }
    if (hasMoves) {
        if (tukt::TableEventUtil::exceedsMoveBudget(int(d_rowEntries.size()),
                                                    event.rowMoves)) {
            tukxi::PermutationUtil::applyMovesInOnePass(
                &d_rowEntries, event.rowMoves, d_allocator_p);
        }
        else {
            tukxi::PermutationUtil::applyMoves(&d_rowEntries, event.rowMoves);
        }
    }
    int offset = 0;
    for (auto it = event.rowInserts.end(); it != event.rowInserts.begin();) {
        --it;
        const int at = it->position + offset;
        d_rowEntries.insert(d_rowEntries.begin() + at, it->count,
                            d_entries.end());
        for (int k = 0; k < it->count; ++k) {
            indexRow(at + k, scratch);
        }
        offset += it->count;
    }
    rebuildLists();
}

void JoinColumnIndex::rebuildLists()
{
    // Both passes walk the rows, not the map: the entries come in the
    // order of the rows, which is far kinder to the caches than key order.
    for (const EntryIt &entry : d_rowEntries) {
        entry->second.clear();
    }
    const int rows = int(d_rowEntries.size());
    for (int row = 0; row < rows; ++row) {
        d_rowEntries[row]->second.push_back(row);
    }
}

void JoinColumnIndex::rekeyRows(int start, int count, kemd::ManagedDatum *scratch)
{
    const int end = std::min(start + count, int(d_rowEntries.size()));
    for (int row = std::max(start, 0); row < end; ++row) {
        const kemd::Datum *cell    = d_table_p->valuePtr(scratch, row, d_column);
        const EntryIt      current = d_rowEntries[row];
        if (tukt::DatumEqualityVisitor::areEqual(*cell, current->first.value())) {
            continue;
        }
        const EntryIt next = entryFor(*cell);
        if (next == current) {
            continue;  // equal under the key order though not equal values
        }
        removeFromEntry(current, row);
        RowList &rows = next->second;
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
    for (const Entry &entry : d_entries) {
        const RowList &rows = entry.second;
        if (rows.empty()) {
            return false;
        }
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const int row = rows[i];
            if ((i > 0 && rows[i - 1] >= row) || row < 0
                || row >= int(d_rowEntries.size())
                || &*d_rowEntries[row] != &entry) {
                return false;
            }
        }
        listed += rows.size();
    }
    return listed == d_rowEntries.size();
}

}  // namespace tukx
