#include <tukb_rowstore.h>

#include <tukp_cellwindow.h>
#include <tukp_table.h>
#include <tukp_tablestoragevisitor.h>

#include <tukxi_permutationutil.h>

#include <kemma_hugepageutil.h>
#include <kemma_localsequentialallocator.h>
#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace tukb {

void RowStore::widenCells(kemd::Datum            *to,
                          const kemd::Datum      *from,
                          int                     count,
                          const tukt::IndexRange &inserted)
{
    std::copy(from, from + inserted.position, to);
    std::fill(to + inserted.position, to + inserted.position + inserted.count,
              kemd::Datum::createNull());
    std::copy(from + inserted.position, from + count,
              to + inserted.position + inserted.count);
}

void RowStore::removeCells(kemd::Datum            *cells,
                           int                     count,
                           const tukt::IndexRange &removed,
                           kyrma::Allocator       *allocator)
{
    kemd::Datum *first = cells + removed.position;
    for (kemd::Datum *it = first; it != first + removed.count; ++it) {
        kemd::Datum::destroy(*it, allocator);
    }
    std::copy(first + removed.count, cells + count, first);
}

void RowStore::moveCells(kemd::Datum *cells, const tukt::IndexMove &move)
{
    tukt::IndexMove backward = move;
    tukt::IndexMove::normalize(&backward);
    if (backward.count > 0 && backward.destination < backward.position) {
        std::rotate(cells + backward.destination, cells + backward.position,
                    cells + backward.position + backward.count);
    }
}

void RowStore::reorderCells(kemd::Datum                   *cells,
                            tukt::Span<tukt::IndexRange>   order,
                            std::pmr::vector<kemd::Datum> *scratch)
{
    scratch->clear();
    for (const tukt::IndexRange &range : order) {
        scratch->insert(scratch->end(), cells + range.position,
                        cells + range.position + range.count);
    }
    std::copy(scratch->begin(), scratch->end(), cells);
}

RowStore::RowStore(kyrma::Allocator *basicAllocator)
: d_numColumns(0)
, d_numRows(0)
, d_rows(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

RowStore::~RowStore()
{
    clear();
}

namespace {

// The cells of a row follow the word naming its allocation.
static_assert(alignof(kemd::Datum) <= alignof(void *));
static_assert(sizeof(kemd::Datum) % alignof(void *) == 0);

void *allocateOrThrow(kyrma::Allocator *allocator, std::size_t size)
{
    void *block = allocator->allocate(size);
    if (!block) {
        throw std::bad_alloc();
    }
    return block;
}

// From this size a block of rows lies on whole huge pages, advised before
// its first touch: a write to a random row of a large table then needs no
// page walk.
constexpr std::size_t k_HUGE_ROWS = kemma::HugePageUtil::k_HUGE_PAGE;

// Memory for a block of `size` bytes of rows into `*memory` (what is given
// back), and where the block starts in it: a large one at a huge-page
// boundary, with room for whole huge pages from there.
char *allocateRowBlock(void **memory, kyrma::Allocator *allocator, std::size_t size)
{
    if (size < k_HUGE_ROWS) {
        *memory = allocateOrThrow(allocator, size);
        return static_cast<char *>(*memory);
    }
    const std::size_t whole = kemma::HugePageUtil::roundUp(size);
    *memory = allocateOrThrow(allocator, whole + kemma::HugePageUtil::k_HUGE_PAGE);
    char *const block       = kemma::HugePageUtil::alignUp(static_cast<char *>(*memory));
    kemma::HugePageUtil::advise(block, whole);
    return block;
}

// From this size a new block of rows is written around the cache: it has
// left the cache by the time its cells are written again, so reading each
// line in for its first write is wasted.
constexpr std::size_t k_STREAMED = std::size_t(8) << 20;

// Where the rows of one allocation go: from `first`, `slot` bytes apart,
// each the word `owner` (when `head`, the word's size; the bulk block's
// rows have none) and then `columns` cells.
struct RowSlots {
    char       *first;
    std::size_t slot;
    int         columns;
    void       *owner;
    std::size_t head;
};

// The word `owner` at `slot` when `head` (else none), then the `columns`
// cells `cell(c)`, stored around the cache (where the machine has such
// stores; else as plain stores).
template <class CELL>
void streamSlot(char *slot, std::size_t head, void *owner, const CELL &cell, int columns)
{
#if defined(__x86_64__)
    static_assert(sizeof(kemd::Datum) == 2 * sizeof(long long));
    static_assert(std::is_trivially_copyable_v<kemd::Datum>);
    long long *out = reinterpret_cast<long long *>(slot);
    if (head) {
        _mm_stream_si64(out++,
                        static_cast<long long>(reinterpret_cast<std::uintptr_t>(owner)));
    }
    for (int c = 0; c < columns; ++c, out += 2) {
        const kemd::Datum value = cell(c);
        long long         halves[2];
        std::memcpy(halves, &value, sizeof halves);
        _mm_stream_si64(out, halves[0]);
        _mm_stream_si64(out + 1, halves[1]);
    }
#else
    if (head) {
        *reinterpret_cast<void **>(slot) = owner;
    }
    kemd::Datum *row = reinterpret_cast<kemd::Datum *>(slot + head);
    for (int c = 0; c < columns; ++c) {
        row[c] = cell(c);
    }
#endif
}

// The test of the usual row of a fill, made on the cells as they are
// stored: every one an INTEGER in the form `createInteger` makes (the upper
// half of its word that form's tag, its pointer null).  One chain of bit
// operations over the row, with no branch a cell.
#if defined(__x86_64__)
class IntegerForm {
  public:
    // Notes the datum `value`, read whole: as the values were just stored
    // (a load across two of those stores waits for both to reach the cache).
    void note(__m128i value)
    {
        d_other = _mm_or_si128(d_other, _mm_xor_si128(_mm_and_si128(value, d_mask), d_tag));
    }
    bool all() const
    {
        return _mm_movemask_epi8(_mm_cmpeq_epi8(d_other, _mm_setzero_si128())) == 0xFFFF;
    }

  private:
    __m128i d_mask  = _mm_set_epi64x(-1, static_cast<long long>(0xFFFFFFFF00000000));
    __m128i d_tag   = _mm_set_epi64x(0, 0x7FF9000000000000);
    __m128i d_other = _mm_setzero_si128();
};
#else
class IntegerForm {
  public:
    void note(const kemd::Datum &value)
    {
        d_other |= (value.word() >> 32 ^ 0x7FF90000)
                   | reinterpret_cast<std::uintptr_t>(value.pointer());
    }
    bool all() const { return d_other == 0; }

  private:
    std::uint64_t d_other = 0;
};
#endif

// Whether every one of the `count` values is its own copy, tested cell by
// cell (the rows that are not all in `IntegerForm`).
bool allOwnCopies(const kemd::Datum *values, int count)
{
    for (int c = 0; c < count; ++c) {
        if (!values[c].isOwnCopy()) {
            return false;
        }
    }
    return true;
}

bool copyCells(char *slot, std::size_t head, void *owner, const kemd::Datum *values,
               int columns);

// The word `owner` at `slot` when `head` (else none), then the `columns`
// cells `values` as they are, stored around the cache 16 bytes at a time
// (half as many stores as `streamSlot`'s words): whether every value is in
// `IntegerForm`.
bool streamCells(char *slot, std::size_t head, void *owner, const kemd::Datum *values,
                 int columns)
{
#if defined(__x86_64__)
    IntegerForm form;
    static_assert(sizeof(kemd::Datum) == sizeof(__m128i));
    const __m128i  *in    = reinterpret_cast<const __m128i *>(values);
    char *const     out   = slot;
    const long long named = static_cast<long long>(reinterpret_cast<std::uintptr_t>(owner));
    if (reinterpret_cast<std::uintptr_t>(slot + head) % sizeof(__m128i) == 0) {
        // The cells on 16-byte bounds: each cell one store.
        if (head) {
            _mm_stream_si64(reinterpret_cast<long long *>(out), named);
        }
        for (int c = 0; c < columns; ++c) {
            const __m128i value = _mm_loadu_si128(in + c);
            form.note(value);
            _mm_stream_si128(reinterpret_cast<__m128i *>(out + head) + c, value);
        }
        return form.all();
    }
    if (!head) {
        return copyCells(slot, head, owner, values, columns);   // cells off the bounds
    }
    // The word on a 16-byte bound: each store the second half of one datum
    // (the owner for the first) and the first half of the next.
    __m128i last = _mm_set_epi64x(named, 0);
    for (int c = 0; c < columns; ++c) {
        const __m128i next = _mm_loadu_si128(in + c);
        form.note(next);
        _mm_stream_si128(reinterpret_cast<__m128i *>(out) + c,
                         _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(last),
                                                         _mm_castsi128_pd(next), 1)));
        last = next;
    }
    _mm_stream_si64(reinterpret_cast<long long *>(out) + 2 * columns,
                    _mm_cvtsi128_si64(_mm_unpackhi_epi64(last, last)));
    return form.all();
#else
    return copyCells(slot, head, owner, values, columns);   // no stores around the cache
#endif
}

// The word `owner` at `slot` when `head` (else none), then the `columns`
// cells `values` as they are, stored through the cache 16 bytes a move (in
// line: a row is too short for a call to a copy of the library to pay):
// whether every value is in `IntegerForm`.
bool copyCells(char *slot, std::size_t head, void *owner, const kemd::Datum *values,
               int columns)
{
    IntegerForm form;
    if (head) {
        *reinterpret_cast<void **>(slot) = owner;
    }
#if defined(__x86_64__)
    const __m128i *in  = reinterpret_cast<const __m128i *>(values);
    __m128i       *out = reinterpret_cast<__m128i *>(slot + head);
    for (int c = 0; c < columns; ++c) {
        const __m128i value = _mm_loadu_si128(in + c);
        form.note(value);
        _mm_storeu_si128(out + c, value);
    }
#else
    kemd::Datum *row = reinterpret_cast<kemd::Datum *>(slot + head);
    for (int c = 0; c < columns; ++c) {
        form.note(values[c]);
        row[c] = values[c];
    }
#endif
    return form.all();
}

// `streamSlot` through the cache, or around it when `streamed`.
template <class CELL>
void storeSlot(char       *slot,
               std::size_t head,
               void       *owner,
               const CELL &cell,
               int         columns,
               bool        streamed)
{
    if (streamed) {
        streamSlot(slot, head, owner, cell, columns);
        return;
    }
    if (head) {
        *reinterpret_cast<void **>(slot) = owner;
    }
    kemd::Datum *row = reinterpret_cast<kemd::Datum *>(slot + head);
    for (int c = 0; c < columns; ++c) {
        row[c] = cell(c);
    }
}

// The cell of every column of a new row.
struct NullCell {
    kemd::Datum operator()(int) const { return kemd::Datum::createNull(); }
};
constexpr NullCell nullCell;

// Orders the stores of `streamSlot` before every later store.
void finishStreams()
{
#if defined(__x86_64__)
    _mm_sfence();
#endif
}

// `count` rows of null cells into `slots` and `rows[0 .. count)`, stored
// through the cache or, `STREAMED`, around it.
template <bool STREAMED>
void writeSlots(kemd::Datum **rows, int count, const RowSlots &slots)
{
    const kemd::Datum null = kemd::Datum::createNull();
    char             *next = slots.first;
    for (int i = 0; i < count; ++i, next += slots.slot) {
        rows[i] = reinterpret_cast<kemd::Datum *>(next + slots.head);
        if constexpr (STREAMED) {
            streamSlot(next, slots.head, slots.owner, nullCell, slots.columns);
        }
        else {
            if (slots.head) {
                *reinterpret_cast<void **>(next) = slots.owner;
            }
            std::fill(rows[i], rows[i] + slots.columns, null);
        }
    }
    if constexpr (STREAMED) {
        finishStreams();
    }
}

// The word before the cells of `row`.
void **ownerWord(kemd::Datum *row)
{
    return reinterpret_cast<void **>(row) - 1;
}

}  // close unnamed namespace

RowStore::Row *RowStore::allocateRow(int columns)
{
    void **word = static_cast<void **>(allocateOrThrow(
        d_allocator_p, sizeof(void *) + sizeof(Row) * std::size_t(columns)));
    *word = nullptr;
    return reinterpret_cast<Row *>(word + 1);
}

char *RowStore::allocateBulk(int count, int spare, int columns, std::size_t *size)
{
    const std::size_t slot = sizeof(Row) * std::size_t(columns);
    *size                  = slot * std::size_t(count + spare);
    void       *memory;
    char *const block = allocateRowBlock(&memory, d_allocator_p, *size);
    d_bulk            = BulkRows{block, block + *size, std::size_t(count), memory};
    return block;
}

char *RowStore::allocateShared(int          count,
                               int          spare,
                               int          columns,
                               void       **owner,
                               std::size_t *size)
{
    const std::size_t slot = sizeof(void *) + sizeof(Row) * std::size_t(columns);
    *size       = sizeof(SharedRows) + slot * std::size_t(count + spare);
    void       *memory;
    char *const block = allocateRowBlock(&memory, d_allocator_p, *size);
    *owner = ::new (block) SharedRows{std::size_t(count), memory};
    return block + sizeof(SharedRows);
}

void RowStore::allocateRows(Row **rows, int count, int columns, bool allRows)
{
    if (count == 1) {
        rows[0] = allocateRow(columns);
        std::fill(rows[0], rows[0] + columns, kemd::Datum::createNull());
        return;
    }
    if (count <= 0) {
        return;
    }
    std::size_t size;
    RowSlots    slots;
    if (takesBulk(allRows, count)) {
        char *const first = allocateBulk(count, 0, columns, &size);
        slots             = RowSlots{first, sizeof(Row) * std::size_t(columns), columns,
                                     nullptr, 0};
    }
    else {
        void       *owner;
        char *const first = allocateShared(count, 0, columns, &owner, &size);
        slots = RowSlots{first, sizeof(void *) + sizeof(Row) * std::size_t(columns), columns,
                         owner, sizeof(void *)};
    }
    if (size >= k_STREAMED) {
        writeSlots<true>(rows, count, slots);
    }
    else {
        writeSlots<false>(rows, count, slots);
    }
}

void RowStore::freeRow(Row *row)
{
    if (inBulk(row)) {
        if (--d_bulk.numLive == 0) {
            void *const memory = d_bulk.memory;
            d_bulk             = BulkRows();
            d_allocator_p->deallocate(memory);
        }
        return;
    }
    void **word = ownerWord(row);
    if (!*word) {
        d_allocator_p->deallocate(word);
        return;
    }
    SharedRows *shared = static_cast<SharedRows *>(*word);
    if (--shared->d_numLive == 0) {
        d_allocator_p->deallocate(shared->d_memory);
    }
}

void RowStore::makeRows(Row **rows, int count, bool allRows)
{
    allocateRows(rows, count, d_numColumns, allRows);
}

void RowStore::destroyCells(Row *first, Row *last)
{
    for (; first != last; ++first) {
        kemd::Datum::destroy(*first, d_allocator_p);
    }
}

void RowStore::destroyRow(Row *row)
{
    destroyCells(row, row + d_numColumns);
    freeRow(row);
}

int RowStore::setChecked(int row, int column, const kemd::Datum &value)
{
    if (row < 0 || row >= d_numRows || column < 0 || column >= d_numColumns) {
        return -1;
    }
    set(row, column, value);
    return 0;
}

void RowStore::noteFlatRows(bool allMadeAtOnce)
{
    d_flatRows       = nullptr;
    d_unreadFlatRows = nullptr;
    if (!allMadeAtOnce || d_rows.size() < 2 || d_numColumns == 0) {
        return;
    }
    const std::size_t slot = (inBulk(d_rows.front()) ? 0 : sizeof(void *))
                             + sizeof(Row) * std::size_t(d_numColumns);
    char *const       first = reinterpret_cast<char *>(d_rows.front());
    if (reinterpret_cast<char *>(d_rows.back()) == first + slot * (d_rows.size() - 1)) {
        d_flatRows = first;
        d_flatSlot = slot;
    }
    refreshUnreadFlatRows();
}

void RowStore::adopt(int row, int column, const kemd::Datum &value)
{
    kemd::Datum &cell = rowToWrite(row)[column];
    kemd::Datum::destroy(cell, d_allocator_p);
    cell = value;
    noteBlock(value);
}

void RowStore::insertRows(const tukt::IndexRange &range)
{
    finishFill();
    ++d_layoutVersion;
    if (range.count <= 0) {
        return;
    }
    if (d_numColumns == 0) {
        d_numRows += range.count;
        return;
    }
    // The rows are one allocation, made after their slots: when either
    // fails the store is as it was.
    const bool wasEmpty = d_rows.empty();
    const auto at       = d_rows.insert(d_rows.begin() + range.position,
                                        range.count, nullptr);
    try {
        makeRows(d_rows.data() + range.position, range.count, wasEmpty);
    }
    catch (...) {
        d_rows.erase(at, at + range.count);
        throw;
    }
    d_numRows += range.count;
    noteFlatRows(wasEmpty);
}

void RowStore::insertRowsToFill(const tukt::IndexRange &range)
{
    finishFill();
    if (range.count < 2 || d_numColumns == 0) {
        insertRows(range);  // no shared allocation to fill
        return;
    }
    const bool  wasEmpty = d_rows.empty();
    const bool  bulk     = takesBulk(wasEmpty, range.count);
    std::size_t size;
    RowSlots    slots;
    if (bulk) {
        char *const first = allocateBulk(range.count, 1, d_numColumns, &size);
        slots = RowSlots{first, sizeof(Row) * std::size_t(d_numColumns), d_numColumns,
                         nullptr, 0};
    }
    else {
        void       *owner;
        char *const first = allocateShared(range.count, 1, d_numColumns, &owner, &size);
        slots = RowSlots{first, sizeof(void *) + sizeof(Row) * std::size_t(d_numColumns),
                         d_numColumns, owner, sizeof(void *)};
    }
    // The spare slot after the rows' is the null row they read until
    // filled: kept in the cache by those reads, and freed with them.
    char *const spare = slots.first + slots.slot * std::size_t(range.count);
    storeSlot(spare, slots.head, slots.owner, nullCell, d_numColumns, false);
    Row *const nullRow = reinterpret_cast<Row *>(spare + slots.head);
    try {
        d_rows.insert(d_rows.begin() + range.position, range.count, nullRow);
    }
    catch (...) {
        if (bulk) {
            void *const memory = d_bulk.memory;
            d_bulk             = BulkRows();
            d_allocator_p->deallocate(memory);
        }
        else {
            d_allocator_p->deallocate(static_cast<SharedRows *>(slots.owner)->d_memory);
        }
        throw;
    }
    ++d_layoutVersion;
    d_numRows += range.count;
    noteFlatRows(false);
    d_fill = Fill{nullRow,     slots.first, slots.slot,         slots.head,
                  slots.owner, range.position, range.count, range.count,
                  size >= k_STREAMED, wasEmpty};
    d_readBeforeWrite = true;
    refreshUnreadFlatRows();
}

bool RowStore::fillPendingRow(int row, int column, const kemd::Datum *values, int count)
{
    if (column != 0 || count != d_numColumns || d_rows[row] != d_fill.nullRow) {
        return false;
    }
    // The cells go in as they are, tested as they go: an own copy has a
    // null pointer and its word alone is the number, as `setPlain` stores
    // it.  A row refused keeps pointing at the null row, so what its slot
    // got is never read, and its nulls (given later) or its fill overwrite
    // it.
    char *const slot     = fillSlot(row);
    const bool  integers = d_fill.streamed
                               ? streamCells(slot, d_fill.head, d_fill.owner, values, count)
                               : copyCells(slot, d_fill.head, d_fill.owner, values, count);
    if (!integers && !allOwnCopies(values, count)) {
        return false;
    }
    d_rows[row] = reinterpret_cast<Row *>(slot + d_fill.head);
    noteFilled();
    return true;
}

void RowStore::noteFilled()
{
    // The row's cells left the null row for their own place.
    ++d_layoutVersion;
    if (--d_fill.left == 0) {
        endFill();
    }
}

void RowStore::finishPendingFill()
{
    if (d_fill.left == d_fill.count) {
        // No row filled: every row's nulls in one pass, as `insertRows`
        // stores them.
        const RowSlots slots{d_fill.first, d_fill.slot, d_numColumns, d_fill.owner,
                             d_fill.head};
        Row **const    rows = d_rows.data() + d_fill.position;
        if (d_fill.streamed) {
            writeSlots<true>(rows, d_fill.count, slots);
        }
        else {
            writeSlots<false>(rows, d_fill.count, slots);
        }
        ++d_layoutVersion;
        endFill();
        return;
    }
    for (int i = d_fill.position; i < d_fill.position + d_fill.count; ++i) {
        if (d_rows[i] == d_fill.nullRow) {
            char *const slot = fillSlot(i);
            storeSlot(slot, d_fill.head, d_fill.owner, nullCell, d_numColumns,
                      d_fill.streamed);
            d_rows[i] = reinterpret_cast<Row *>(slot + d_fill.head);
        }
    }
    ++d_layoutVersion;
    endFill();
}

void RowStore::endFill()
{
    if (d_fill.streamed) {
        finishStreams();
    }
    const bool flat   = d_fill.flat;
    d_fill            = Fill();
    d_readBeforeWrite = d_mayHoldBlocks;
    noteFlatRows(flat);
}

void RowStore::insertRows(tukt::Span<tukt::IndexRange> ranges)
{
    finishFill();
    ++d_layoutVersion;
    int total = 0;
    for (const tukt::IndexRange &range : ranges) {
        total += range.count;
    }
    if (d_numColumns == 0 || total == 0) {
        d_numRows += total;
        return;
    }
    noteFlatRows(false);
    // From the back: each block of old rows moves once, to its final place,
    // and the new rows fill the gap before it.
    const int rowsBefore = int(d_rows.size());
    int       end        = rowsBefore;  // end of the rows not yet moved
    d_rows.resize(d_rows.size() + total, nullptr);
    int         free = int(d_rows.size());  // end of the free area
    std::size_t made = 0;                   // ranges whose rows are made
    try {
        for (const tukt::IndexRange &range : ranges) {
            const int block = end - range.position;
            std::move_backward(d_rows.begin() + range.position,
                               d_rows.begin() + end, d_rows.begin() + free);
            free -= block + range.count;
            makeRows(d_rows.data() + free, range.count);
            end = range.position;
            ++made;
        }
    }
    catch (...) {
        undoInserts(ranges, made, rowsBefore);
        throw;
    }
    d_numRows += total;
}

void RowStore::undoInserts(tukt::Span<tukt::IndexRange> ranges,
                           std::size_t                  made,
                           int                          rowsBefore)
{
    // The walk of `insertRows` again: range i moved its block of old rows
    // [position, end) to just below `free` and made its rows in the gap
    // below that.  The rows of the first `made` ranges are freed (their
    // cells are null), then the blocks moved (the failed range's too) slide
    // back down, lowest first, behind the old rows no move wrote over.
    const std::size_t moved = std::min(made + 1, std::size_t(ranges.size()));
    int               end   = rowsBefore;
    int               free  = int(d_rows.size());
    for (std::size_t i = 0; i < moved; ++i) {
        const tukt::IndexRange &range = ranges[i];
        free -= end - range.position + range.count;
        if (i < made) {
            for (int r = free; r < free + range.count; ++r) {
                freeRow(d_rows[std::size_t(r)]);
            }
        }
        end = range.position;
    }
    // `free` is now the gap of the lowest moved range; back up the walk.
    int write = end;
    for (std::size_t i = moved; i-- > 0;) {
        const tukt::IndexRange &range = ranges[i];
        const int blockEnd = i > 0 ? ranges[i - 1].position : rowsBefore;
        const int block    = blockEnd - range.position;
        const int from     = free + range.count;
        std::copy(d_rows.begin() + from, d_rows.begin() + from + block,
                  d_rows.begin() + write);
        write += block;
        free = from + block;
    }
    d_rows.resize(std::size_t(rowsBefore));
}

void RowStore::removeRows(const tukt::IndexRange &range)
{
    finishFill();
    ++d_layoutVersion;
    if (range.count <= 0) {
        return;
    }
    d_numRows -= range.count;
    if (d_numColumns == 0) {
        return;
    }
    const auto first = d_rows.begin() + range.position;
    const auto last  = first + range.count;
    for (auto it = first; it != last; ++it) {
        destroyRow(*it);
    }
    // The rows before a cut at the end stay where they were.
    const bool atEnd = last == d_rows.end();
    d_rows.erase(first, last);
    if (!atEnd || d_rows.empty()) {
        noteFlatRows(false);
    }
}

void RowStore::removeRows(tukt::Span<tukt::IndexRange> ranges)
{
    finishFill();
    ++d_layoutVersion;
    int total = 0;
    for (const tukt::IndexRange &range : ranges) {
        total += range.count;
    }
    d_numRows -= total;
    if (d_numColumns == 0 || total == 0) {
        return;
    }
    noteFlatRows(false);
    // From the smallest position up: the kept rows slide down once.
    int write = ranges[ranges.size() - 1].position;
    for (std::uint32_t k = ranges.size(); k-- > 0;) {
        const tukt::IndexRange &range = ranges[k];
        for (int i = range.position; i < range.position + range.count; ++i) {
            destroyRow(d_rows[i]);
        }
        const int keptBegin = range.position + range.count;
        const int keptEnd =
            k > 0 ? ranges[k - 1].position : int(d_rows.size());
        std::move(d_rows.begin() + keptBegin, d_rows.begin() + keptEnd,
                  d_rows.begin() + write);
        write += keptEnd - keptBegin;
    }
    d_rows.resize(write);
}

void RowStore::moveRows(const tukt::IndexMove &move)
{
    finishFill();
    ++d_layoutVersion;
    if (d_numColumns != 0 && move.count > 0 && move.destination != move.position) {
        noteFlatRows(false);
    }
    if (d_numColumns != 0) {
        tukxi::PermutationUtil::applyMoves(&d_rows,
                                           tukt::Span<tukt::IndexMove>(&move, 1));
    }
}

void RowStore::moveRows(tukt::Span<tukt::IndexRange> order)
{
    finishFill();
    ++d_layoutVersion;
    if (d_numColumns != 0 && !order.empty()) {
        noteFlatRows(false);
    }
    if (d_numColumns != 0) {
        tukxi::PermutationUtil::applyRangeOrder(&d_rows, order, 0);
    }
}

void RowStore::applyRowChanges(const tukt::TableEvent &event)
{
    removeRows(event.rowDeletes);
    if (event.version != 0) {
        moveRows(event.rowMoveRanges);
    }
    else {
        for (const tukt::IndexMove &move : event.rowMoves) {
            moveRows(move);
        }
    }
    insertRows(event.rowInserts);
}

void RowStore::insertColumns(const tukt::IndexRange &range)
{
    finishFill();
    ++d_layoutVersion;
    if (range.count <= 0) {
        return;
    }
    const int old = d_numColumns;
    if (old == 0) {
        // Rows of the new width, one allocation after their slots: when
        // either fails the store is as it was.
        d_rows.resize(d_numRows, nullptr);
        try {
            allocateRows(d_rows.data(), d_numRows, range.count, true);
        }
        catch (...) {
            d_rows.clear();
            throw;
        }
        d_numColumns = range.count;
        noteFlatRows(true);
        return;
    }
    // Every row moves to a run of the new width of its own, all of them
    // allocated before any row moves.
    const int               columns = old + range.count;
    std::pmr::vector<Row *> wider(d_rows.get_allocator());
    wider.reserve(d_rows.size());
    try {
        for (std::size_t i = 0; i < d_rows.size(); ++i) {
            wider.push_back(allocateRow(columns));
        }
    }
    catch (...) {
        for (Row *row : wider) {
            freeRow(row);
        }
        throw;
    }
    noteFlatRows(false);
    for (std::size_t i = 0; i < d_rows.size(); ++i) {
        widenCells(wider[i], d_rows[i], old, range);
        freeRow(d_rows[i]);
        d_rows[i] = wider[i];
    }
    d_numColumns = columns;
}

void RowStore::removeColumns(const tukt::IndexRange &range)
{
    finishFill();
    ++d_layoutVersion;
    if (range.count <= 0) {
        return;
    }
    if (d_numColumns == range.count) {
        releaseRows();
        d_numColumns = 0;
        return;
    }
    // In place: the blocks keep their size.
    for (Row *row : d_rows) {
        removeCells(row, d_numColumns, range, d_allocator_p);
    }
    d_numColumns -= range.count;
}

void RowStore::moveColumns(const tukt::IndexMove &move)
{
    finishFill();
    ++d_layoutVersion;
    for (Row *row : d_rows) {
        moveCells(row, move);
    }
}

void RowStore::moveColumns(tukt::Span<tukt::IndexRange> order)
{
    finishFill();
    ++d_layoutVersion;
    if (order.empty() || d_rows.empty()) {
        return;
    }
    kemma::LocalSequentialAllocator<2048> scratch(d_allocator_p);
    std::pmr::vector<kemd::Datum>         reordered(&scratch);
    reordered.reserve(d_numColumns);
    for (Row *row : d_rows) {
        reorderCells(row, order, &reordered);
    }
}

void RowStore::releaseRows()
{
    finishFill();
    ++d_layoutVersion;
    noteFlatRows(false);
    for (Row *row : d_rows) {
        destroyRow(row);
    }
    std::pmr::vector<Row *>(d_rows.get_allocator()).swap(d_rows);
    // No cell is left to hold a block.
    d_mayHoldBlocks   = false;
    d_readBeforeWrite = false;
    refreshUnreadFlatRows();
}

void RowStore::clear()
{
    releaseRows();
    d_numRows    = 0;
    d_numColumns = 0;
}

void RowStore::assignFromTable(const tukp::Table &table)
{
    const int columns = table.numColumns();
    const int rows    = table.numRows();
    if (columns > d_numColumns) {
        insertColumns(tukt::IndexRange{d_numColumns, columns - d_numColumns});
    }
    else if (columns < d_numColumns) {
        removeColumns(tukt::IndexRange{columns, d_numColumns - columns});
    }
    if (rows > d_numRows) {
        insertRows(tukt::IndexRange{d_numRows, rows - d_numRows});
    }
    else if (rows < d_numRows) {
        removeRows(tukt::IndexRange{rows, d_numRows - rows});
    }
    if (rows > 0 && columns > 0) {
        const tukp::CellWindow                   all{0, 0, rows, 0, 0, columns};
        tukp::TableStorageVisitor<RowStore> visitor(this);
        table.visitCellValues(&visitor, tukt::Span<tukp::CellWindow>(&all, 1));
    }
}

}  // namespace tukb
