#include <tukb_indexedrowstore.h>

#include <tukb_rowstore.h>

#include <tukxi_permutationutil.h>

#include <kemma_localsequentialallocator.h>
#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <new>

namespace tukb {

IndexedRowStore::IndexedRowStore(kyrma::Allocator *basicAllocator)
: d_records(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_nodes(d_allocator_p)
, d_recordBlocks(d_allocator_p)
, d_index(&d_nodes)
, d_numColumns(0)
, d_keyColumn(-1)
{
}

IndexedRowStore::~IndexedRowStore()
{
    clear();
}

namespace {

std::size_t recordBytes(std::size_t header, int columns)
{
    return header + sizeof(kemd::Datum) * std::size_t(columns);
}

}  // namespace

void *IndexedRowStore::allocateRecord(int columns)
{
    // From the pool: a block per row from the general allocator would cost
    // an append a call of its own, and spread the keys' blocks apart.
    return d_recordBlocks.allocate(recordBytes(sizeof(Record), columns),
                                   alignof(Record));
}

void IndexedRowStore::freeRecord(Record *record)
{
    d_recordBlocks.deallocate(
        record, recordBytes(sizeof(Record), record->blockColumns), alignof(Record));
}

IndexedRowStore::Record *IndexedRowStore::makeRecord(
    int                      rowIndex,
    const kemd::Datum       &key,
    KeyIndex::const_iterator hint)
{
    Record     *record   = ::new (allocateRecord(d_numColumns)) Record();
    kemd::Datum copy     = kemd::Datum::createNull();
    record->blockColumns = d_numColumns;
    std::fill(record->cells(), record->cells() + d_numColumns,
              kemd::Datum::createNull());
    try {
        copy             = kemd::Datum::clone(key, d_allocator_p);
        record->keyEntry = d_index.emplace_hint(hint, copy, rowIndex);
    }
    catch (...) {
        kemd::Datum::destroy(copy, d_allocator_p);
        freeRecord(record);
        throw;
    }
    return record;
}

void IndexedRowStore::destroyRecord(Record *record)
{
    for (int i = 0; i < d_numColumns; ++i) {
        kemd::Datum::destroy(record->cells()[i], d_allocator_p);
    }
    const kemd::Datum key = record->keyEntry->first;
    d_index.erase(record->keyEntry);
    kemd::Datum::destroy(key, d_allocator_p);
    freeRecord(record);
}

IndexedRowStore::Record *IndexedRowStore::resize(Record *record,
                                                 int     columns,
                                                 int     from,
                                                 int     shift)
{
    Record *moved      = ::new (allocateRecord(columns)) Record(*record);
    moved->blockColumns = columns;
    RowStore::widenCells(moved->cells(), record->cells(), d_numColumns,
                         tukt::IndexRange{from, shift});
    d_records[moved->keyEntry->second] = moved;
    freeRecord(record);
    return moved;
}

void IndexedRowStore::renumber(int begin, int end)
{
    for (int i = begin; i < end; ++i) {
        d_records[i]->keyEntry->second = i;
    }
}

void IndexedRowStore::set(int row, int column, const kemd::Datum &value)
{
    if (column == d_keyColumn) {
        setKey(row, value);
        return;
    }
    kemd::Datum      &cell = d_records[row]->cells()[column];
    const kemd::Datum copy = kemd::Datum::clone(value, d_allocator_p);
    kemd::Datum::destroy(cell, d_allocator_p);
    cell = copy;
}

int IndexedRowStore::setChecked(int row, int column, const kemd::Datum &value)
{
    if (row < 0 || row >= numRows() || column < 0 || column >= d_numColumns) {
        return -1;
    }
    set(row, column, value);
    return 0;
}

void IndexedRowStore::setKey(int row, const kemd::Datum &value)
{
    Record *record = d_records[row];
    if (record->keyEntry->first == value) {
        return;
    }
    // The new entry first: `value` may be the current key.
    const kemd::Datum  copy = kemd::Datum::clone(value, d_allocator_p);
    KeyIndex::iterator entry;
    try {
        entry = d_index.emplace(copy, row);
    }
    catch (...) {
        kemd::Datum::destroy(copy, d_allocator_p);
        throw;
    }
    const kemd::Datum old = record->keyEntry->first;
    d_index.erase(record->keyEntry);
    kemd::Datum::destroy(old, d_allocator_p);
    record->keyEntry = entry;
}

int IndexedRowStore::findRow(const kemd::Datum &key) const
{
    const KeyIndex::const_iterator it = d_index.lower_bound(key);
    if (it == d_index.end() || d_index.key_comp()(key, it->first)) {
        return -1;
    }
    return it->second;
}

int IndexedRowStore::findOrAppend(const kemd::Datum &key, bool *appended)
{
    const KeyIndex::const_iterator it = d_index.lower_bound(key);
    if (it != d_index.end() && !d_index.key_comp()(key, it->first)) {
        *appended = false;
        return it->second;
    }
    const int row = int(d_records.size());
    d_records.push_back(nullptr);
    try {
        d_records.back() = makeRecord(row, key, it);
    }
    catch (...) {
        d_records.pop_back();
        throw;
    }
    *appended = true;
    return row;
}

void IndexedRowStore::insertRows(const tukt::IndexRange &range)
{
    if (range.count <= 0) {
        return;
    }
    const kemd::Datum null = kemd::Datum::createNull();
    d_records.insert(d_records.begin() + range.position, range.count, nullptr);
    for (int i = 0; i < range.count; ++i) {
        d_records[range.position + i] =
            makeRecord(range.position + i, null, d_index.upper_bound(null));
    }
    renumber(range.position + range.count, int(d_records.size()));
}

void IndexedRowStore::removeRows(const tukt::IndexRange &range)
{
    if (range.count <= 0) {
        return;
    }
    const auto first = d_records.begin() + range.position;
    const auto last  = first + range.count;
    for (auto it = first; it != last; ++it) {
        destroyRecord(*it);
    }
    d_records.erase(first, last);
    renumber(range.position, int(d_records.size()));
}

void IndexedRowStore::moveRows(const tukt::IndexMove &move)
{
    tukt::IndexMove backward = move;
    tukt::IndexMove::normalize(&backward);
    tukxi::PermutationUtil::applyMoves(&d_records,
                                       tukt::Span<tukt::IndexMove>(&backward, 1));
    renumber(backward.destination, backward.position + backward.count);
}

void IndexedRowStore::moveRows(tukt::Span<tukt::IndexRange> order)
{
    tukxi::PermutationUtil::applyRangeOrder(&d_records, order, 0);
    renumber(0, int(d_records.size()));
}

void IndexedRowStore::insertColumns(const tukt::IndexRange &range)
{
    if (range.count <= 0) {
        return;
    }
    for (Record *record : d_records) {
        resize(record, d_numColumns + range.count, range.position, range.count);
    }
    d_numColumns += range.count;
}

void IndexedRowStore::removeColumns(const tukt::IndexRange &range)
{
    if (range.count <= 0) {
        return;
    }
    // In place: the blocks keep their size.
    for (Record *record : d_records) {
        RowStore::removeCells(record->cells(), d_numColumns, range,
                              d_allocator_p);
    }
    d_numColumns -= range.count;
}

void IndexedRowStore::moveColumns(const tukt::IndexMove &move)
{
    for (Record *record : d_records) {
        RowStore::moveCells(record->cells(), move);
    }
}

void IndexedRowStore::moveColumns(tukt::Span<tukt::IndexRange> order)
{
    if (order.empty() || d_records.empty()) {
        return;
    }
    kemma::LocalSequentialAllocator<2048> scratch(d_allocator_p);
    std::pmr::vector<kemd::Datum>         reordered(&scratch);
    reordered.reserve(d_numColumns);
    for (Record *record : d_records) {
        RowStore::reorderCells(record->cells(), order, &reordered);
    }
}

void IndexedRowStore::clear()
{
    // Row by row, each key with its row: the rows and the keys' blocks lie
    // in the order they were made, the index in none.  Then the index at
    // once, not entry by entry: no rebalancing.
    for (Record *record : d_records) {
        for (int i = 0; i < d_numColumns; ++i) {
            kemd::Datum::destroy(record->cells()[i], d_allocator_p);
        }
        kemd::Datum::destroy(record->keyEntry->first, d_allocator_p);
        freeRecord(record);
    }
    d_index.clear();
    std::pmr::vector<Record *>(d_records.get_allocator()).swap(d_records);
    d_numColumns = 0;
}

}  // namespace tukb
