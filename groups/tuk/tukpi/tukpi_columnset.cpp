/*
 * Keeps column descriptions as owned pointers beside a multimap from name to index, and edits both
 * in step. An insert makes descriptions, shifts later entries, then adds names; a removal drops
 * names and descriptions before closing the gap. Moves reorder pointers and rewrite indexes, so
 * names are not hashed again. Name lookups read just the multimap, so a stale index there would
 * send a caller to the wrong column.
 */
#include <tukpi_columnset.h>

#include <tukp_columninfo.h>
#include <tukp_table.h>

#include <tukxi_permutationutil.h>

#include <kemma_localsequentialallocator.h>
#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <new>

namespace tukpi {

ColumnSet::ColumnSet(kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_columns(d_allocator_p)
, d_names(d_allocator_p)
{
    d_names.max_load_factor(1.0f);
}

ColumnSet::~ColumnSet()
{
    // The vector holds raw pointers, so its own destructor would leave the descriptions allocated.
    clear();
}

tukp::ColumnInfo *ColumnSet::make(const tukp::ColumnInfo *info)
{
    void *block = d_allocator_p->allocate(sizeof(tukp::ColumnInfo));
    if (!block) {
        throw std::bad_alloc();
    }
    // If the constructor throws, the block has no owner yet and must be given back here.
    try {
        return info ? ::new (block) tukp::ColumnInfo(*info, d_allocator_p)
                    : ::new (block) tukp::ColumnInfo(d_allocator_p);
    }
    catch (...) {
        d_allocator_p->deallocate(block);
        throw;
    }
}

void ColumnSet::destroy(tukp::ColumnInfo *column)
{
    column->~ColumnInfo();
    d_allocator_p->deallocate(column);
}

void ColumnSet::shiftEntries(int from, int delta)
{
    for (NameIndex::value_type &entry : d_names) {
        if (entry.second >= from) {
            entry.second += delta;
        }
    }
}

// A repeated name has several entries, so the index picks out this column's own; `index` must be
// the value stored now, before any shift.
void ColumnSet::eraseEntry(std::string_view name, int index)
{
    const auto range = d_names.equal_range(name);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == index) {
            d_names.erase(it);
            return;
        }
    }
}

void ColumnSet::addEntry(std::string_view name, int index)
{
    d_names.emplace(std::pmr::string(name, d_allocator_p), index);
}

void ColumnSet::appendColumns(int count)
{
    insertColumns(tukt::IndexRange{numColumns(), count});
}

void ColumnSet::insertColumns(const tukt::IndexRange &range)
{
    insertMade(range.position, nullptr, range.count);
}

void ColumnSet::insertColumns(int                     position,
                              const tukp::ColumnInfo *infos,
                              int                     count)
{
    insertMade(position, infos, count);
}

void ColumnSet::insertMade(int position, const tukp::ColumnInfo *infos, int count)
{
    if (count <= 0) {
        return;
    }
    // Each step that allocates is undone when it fails, so that a failed
    // insert leaves the set as it was: a column without its description or
    // a name at another column's index would be read past later.
    const auto at = d_columns.insert(d_columns.begin() + position, count, nullptr);
    int        made = 0;
    try {
        for (; made < count; ++made) {
            at[made] = make(infos ? &infos[made] : nullptr);
        }
    }
    catch (...) {
        dropInserted(position, made, count);
        throw;
    }
    // Later entries make room before the new names go in; otherwise the new entries would be
    // shifted too. Inserting 2 columns at 1 turns index 1 into 3.
    shiftEntries(position, count);
    int named = 0;
    try {
        for (; named < count; ++named) {
            addEntry(infos ? std::string_view(infos[named].name) : std::string_view(),
                     position + named);
        }
    }
    catch (...) {
        // Undone in reverse: names go while the descriptions they are read from still exist, then
        // entries from `position + count` step back, then the columns leave.
        for (int i = 0; i < named; ++i) {
            eraseEntry(d_columns[position + i]->name, position + i);
        }
        shiftEntries(position + count, -count);
        dropInserted(position, count, count);
        throw;
    }
}

void ColumnSet::dropInserted(int position, int made, int count)
{
    for (int i = 0; i < made; ++i) {
        destroy(d_columns[position + i]);
    }
    d_columns.erase(d_columns.begin() + position, d_columns.begin() + position + count);
}

void ColumnSet::setColumn(int index, const tukp::ColumnInfo &info)
{
    tukp::ColumnInfo *column = d_columns[index];
    // The old name finds the entry, so this must come before the name is overwritten.
    eraseEntry(column->name, index);
    column->name = info.name;
    column->type = info.type;
    addEntry(column->name, index);
}

void ColumnSet::removeColumns(const tukt::IndexRange &range)
{
    if (range.count <= 0) {
        return;
    }
    const int end = range.position + range.count;
    // Entries are matched by their old indexes, so the shift waits until the loop is done.
    // Removing {1, 2} from five columns turns indexes 3 and 4 into 1 and 2.
    for (int i = range.position; i < end; ++i) {
        eraseEntry(d_columns[i]->name, i);
        destroy(d_columns[i]);
    }
    shiftEntries(end, -range.count);
    d_columns.erase(d_columns.begin() + range.position,
                    d_columns.begin() + end);
}

void ColumnSet::moveColumns(const tukt::IndexMove &move)
{
    tukt::IndexMove backward = move;
    tukt::IndexMove::normalize(&backward);
    if (backward.count <= 0 || backward.destination >= backward.position) {
        return;
    }
    const int d = backward.destination, p = backward.position;
    const int end = p + backward.count;
    // With d = 0, p = 3 and a count of 2 in five columns, indexes 0 to 2 gain 2 while 3 and 4 lose
    // 3.
    for (NameIndex::value_type &entry : d_names) {
        if (entry.second >= d && entry.second < p) {
            entry.second += backward.count;
        }
        else if (entry.second >= p && entry.second < end) {
            entry.second -= p - d;
        }
    }
    tukxi::PermutationUtil::applyMoves(&d_columns,
                                       tukt::Span<tukt::IndexMove>(&backward, 1));
}

void ColumnSet::moveColumns(tukt::Span<tukt::IndexRange> order)
{
    if (order.empty()) {
        return;
    }
    kemma::LocalSequentialAllocator<1024> scratch(d_allocator_p);
    // Maps old index to new: the ranges {3, 2}, {0, 1}, {1, 2} give 2, 3, 4, 0, 1. A column
    // outside the ranges would keep -1, which `columnIndex` skips, so the order must cover the
    // whole set.
    std::pmr::vector<int> newIndex(d_columns.size(), -1, &scratch);
    int                   next = 0;
    for (const tukt::IndexRange &range : order) {
        for (int k = range.position; k < range.position + range.count; ++k) {
            newIndex[k] = next++;
        }
    }
    for (NameIndex::value_type &entry : d_names) {
        entry.second = newIndex[entry.second];
    }
    tukxi::PermutationUtil::applyRangeOrder(&d_columns, order, 0);
}

void ColumnSet::clear()
{
    for (tukp::ColumnInfo *column : d_columns) {
        if (column) {  // null only where an insert ran out of memory
            destroy(column);
        }
    }
    d_columns.clear();
    d_names.clear();
}

int ColumnSet::columnIndex(std::string_view name) const
{
    // Equal names come in no index order, so the whole range is searched for the smallest.
    int        smallest = -1;
    const auto range    = d_names.equal_range(name);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second >= 0 && (smallest < 0 || it->second < smallest)) {
            smallest = it->second;
        }
    }
    return smallest;
}

void ColumnSet::assignFromTable(const tukp::Table &table)
{
    // `table` must not take its descriptions from this set, which is emptied before they are read.
    clear();
    const int count = table.numColumns();
    // Room is reserved so that `push_back` need not allocate, and cannot throw and lose the
    // description just made.
    d_columns.reserve(count);
    for (int i = 0; i < count; ++i) {
        const tukp::ColumnInfo &info = table.columnInfo(i);
        d_columns.push_back(make(&info));
        addEntry(info.name, i);
    }
}

}  // namespace tukpi
