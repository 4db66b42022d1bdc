#include <tukb_indexedrowstore.h>

#include <tukxi_permutationutil.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <new>

namespace tukb {

IndexedRowStore::Record::Record(int columns, kyrma::Allocator *allocator)
: cells(std::size_t(columns), kemd::Datum::createNull(), allocator)
, rowIndex(0)
{
}

IndexedRowStore::IndexedRowStore(kyrma::Allocator *basicAllocator)
: d_records(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_nodes(d_allocator_p)
, d_index(&d_nodes)
, d_numColumns(0)
, d_keyColumn(-1)
{
}

IndexedRowStore::~IndexedRowStore()
{
    clear();
}

IndexedRowStore::Record *IndexedRowStore::makeRecord(
    int                      rowIndex,
    const kemd::Datum       &key,
    KeyIndex::const_iterator hint)
{
    void *block = d_allocator_p->allocate(sizeof(Record));
    if (!block) {
        throw std::bad_alloc();
    }
    Record     *record = nullptr;
    kemd::Datum copy   = kemd::Datum::createNull();
    try {
        record           = ::new (block) Record(d_numColumns, d_allocator_p);
        record->rowIndex = rowIndex;
        copy             = kemd::Datum::clone(key, d_allocator_p);
        record->keyEntry = d_index.emplace_hint(hint, copy, record);
    }
    catch (...) {
        kemd::Datum::destroy(copy, d_allocator_p);
        if (record) {
            record->~Record();
        }
        d_allocator_p->deallocate(block);
        throw;
    }
    return record;
}

void IndexedRowStore::destroyRecord(Record *record)
{
    for (const kemd::Datum &cell : record->cells) {
        kemd::Datum::destroy(cell, d_allocator_p);
    }
    const kemd::Datum key = record->keyEntry->first;
    d_index.erase(record->keyEntry);
    kemd::Datum::destroy(key, d_allocator_p);
    record->~Record();
    d_allocator_p->deallocate(record);
}

void IndexedRowStore::renumber(int begin, int end)
{
    for (int i = begin; i < end; ++i) {
        d_records[i]->rowIndex = i;
    }
}

void IndexedRowStore::set(int row, int column, const kemd::Datum &value)
{
    if (column == d_keyColumn) {
        setKey(row, value);
        return;
    }
    kemd::Datum      &cell = d_records[row]->cells[column];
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
        entry = d_index.emplace(copy, record);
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
    return it->second->rowIndex;
}

int IndexedRowStore::findOrAppend(const kemd::Datum &key, bool *appended)
{
    const KeyIndex::const_iterator it = d_index.lower_bound(key);
    if (it != d_index.end() && !d_index.key_comp()(key, it->first)) {
        *appended = false;
        return it->second->rowIndex;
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
        record->cells.insert(record->cells.begin() + range.position,
                             range.count, kemd::Datum::createNull());
    }
    d_numColumns += range.count;
}

void IndexedRowStore::removeColumns(const tukt::IndexRange &range)
{
    if (range.count <= 0) {
        return;
    }
    for (Record *record : d_records) {
        const auto first = record->cells.begin() + range.position;
        for (auto it = first; it != first + range.count; ++it) {
            kemd::Datum::destroy(*it, d_allocator_p);
        }
        record->cells.erase(first, first + range.count);
    }
    d_numColumns -= range.count;
}

void IndexedRowStore::moveColumns(const tukt::IndexMove &move)
{
    for (Record *record : d_records) {
        tukxi::PermutationUtil::applyMoves(&record->cells,
                                           tukt::Span<tukt::IndexMove>(&move, 1));
    }
}

void IndexedRowStore::moveColumns(tukt::Span<tukt::IndexRange> order)
{
    for (Record *record : d_records) {
        tukxi::PermutationUtil::applyRangeOrder(&record->cells, order, 0);
    }
}

void IndexedRowStore::clear()
{
    for (Record *record : d_records) {
        destroyRecord(record);
    }
    std::pmr::vector<Record *>(d_records.get_allocator()).swap(d_records);
    d_numColumns = 0;
}

}  // namespace tukb
