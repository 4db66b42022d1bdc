/*
 * Ties three structures together: `d_records` gives the record at a position, the record points at
 * its key entry, and entries of tied keys form a list whose head sits in `d_index`. A look-up goes
 * from `keyHash` to the tie class and takes the row cached there, touching no record. Edits link
 * and unlink entries through `enter` and `leave`, then `renumber` repairs the row numbers that a
 * shift of `d_records` made stale. Appending or inserting rows undoes its partial work when an
 * allocation throws.
 */
#include <tukb_indexedrowstore.h>

#include <tukb_rowstore.h>

#include <tukxi_permutationutil.h>

#include <kemma_hugepageutil.h>
#include <kemma_localsequentialallocator.h>
#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <absl/hash/hash.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <new>
#include <string_view>

namespace tukb {

// The default is resolved twice because `d_records` is declared, and so built, before
// `d_allocator_p`. The index memory, the reserve over it and the index must also keep their
// declared order, each being built on the one before.
IndexedRowStore::IndexedRowStore(kyrma::Allocator *basicAllocator)
: d_records(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_nodes(d_allocator_p)
, d_recordBlocks(d_allocator_p)
, d_indexMemory(kemma::HugePageUtil::k_HUGE_PAGE, d_allocator_p)
, d_indexReserve(&d_indexMemory)
, d_index(KeyIndex::allocator_type(&d_indexReserve))
, d_numColumns(0)
, d_keyColumn(-1)
{
}

IndexedRowStore::~IndexedRowStore()
{
    // Keys and cells hold clones from the allocator that no member's destructor gives back, so
    // they go while the pools and the index still stand.
    clear();
}

namespace {

// Allocation and release both size a block here, so the pool gets back the size it handed out.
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
    // Sized by `blockColumns`, not `d_numColumns`: after columns are removed the block is still as
    // large as when it was allocated.
    d_recordBlocks.deallocate(
        record, recordBytes(sizeof(Record), record->blockColumns), alignof(Record));
}

namespace {

// A number's hash from its value: an integral value, whatever its kind, as
// the 64-bit integer (so 5, 5.0 and true's 1 meet, -0 with 0), any other
// double by its bits; every NaN alike.
std::size_t numberHash(double value)
{
    constexpr double k_TWO_TO_63 = 9223372036854775808.0;
    // NaNs come in many bit patterns and tie each other, so they must not reach the hash by bits
    // below.
    if (value != value) {
        return absl::HashOf(std::uint64_t(0x7FF8000000000000ULL));
    }
    // The upper bound is strict because 2^63 does not fit an int64, while -2^63 does. 5.0 passes
    // and hashes as the integer 5; 0.5 differs from its truncation 0 and goes on to its bits.
    if (value >= -k_TWO_TO_63 && value < k_TWO_TO_63
        && value == std::trunc(value)) {
        return absl::HashOf(std::int64_t(value));
    }
    return absl::HashOf(std::bit_cast<std::uint64_t>(value));
}

std::size_t bytesHash(std::string_view bytes)
{
    return absl::HashOf(bytes);
}

// A key's hash before it is folded to 32 bits.
std::size_t wideHash(const kemd::Datum &key)
{
    // An untagged datum is a plain double whose bits are the word itself.
    if (!key.isTagged()) {
        return numberHash(std::bit_cast<double>(key.word()));
    }
    const int type = key.type();
    switch (type) {
      case kemd::Datum::e_INTEGER:
        return absl::HashOf(std::int64_t(key.theInteger()));
      case kemd::Datum::e_INTEGER64:
        return absl::HashOf(std::int64_t(key.theInteger64()));
      // Widened to 64 bits like the other number kinds: an INTEGER 5 and an INTEGER64 5 tie, so a
      // hash of another width could part them.
      case kemd::Datum::e_BOOLEAN:
        return absl::HashOf(std::int64_t(key.theBoolean() ? 1 : 0));
      case kemd::Datum::e_DOUBLE:
        return numberHash(key.theDouble());
      case kemd::Datum::e_STRING:
        return bytesHash(key.theString());
      case kemd::Datum::e_BINARY: {
        const kemd::DatumBinaryRef binary = key.theBinary();
        return bytesHash(std::string_view(
            static_cast<const char *>(binary.data()), std::size_t(binary.size())));
      }
      // The kind is mixed in, so a date and a time with the same count rarely share a hash.
      case kemd::Datum::e_DATE:
        return absl::HashOf(type, key.theDateSerial());
      case kemd::Datum::e_TIME:
        return absl::HashOf(type, key.theTime().microsecondsFromMidnight());
      case kemd::Datum::e_DATETIME:
        return absl::HashOf(type, key.theDatetime().checkedRepresentation());
      case kemd::Datum::e_DATETIME_INTERVAL: {
        const kemt::DatetimeInterval interval = key.theDatetimeInterval();
        return absl::HashOf(type, interval.days(), interval.microseconds());
      }
      default:
        // Arrays and maps (elements tie across number kinds), decimals
        // (cohorts), errors, user-defined values and null: by kind alone.
        return absl::HashOf(type);
    }
}

}  // namespace

std::uint32_t IndexedRowStore::keyHash(const kemd::Datum &key)
{
    const std::uint64_t hash = wideHash(key);
    // Folds the high half into the low, so both count: 0x0000000100000003 gives 3 ^ 1 = 2. The
    // shift binds tighter than the xor.
    return std::uint32_t(hash ^ hash >> 32);
}

bool IndexedRowStore::otherKeysTie(const kemd::Datum &lhs,
                                   const kemd::Datum &rhs)
{
    if (lhs.word() == rhs.word() && lhs.pointer() == rhs.pointer()) {
        return true;  // the same datum (a NaN ties itself too)
    }
    // Strings tie by equal bytes, so one comparison replaces the two ordering calls below.
    if (lhs.type() == kemd::Datum::e_STRING && rhs.type() == kemd::Datum::e_STRING) {
        return lhs.theString() == rhs.theString();
    }
    return !tukt::DatumOrderingVisitor::keyLess(lhs, rhs)
           && !tukt::DatumOrderingVisitor::keyLess(rhs, lhs);
}

IndexedRowStore::Entry *IndexedRowStore::makeEntry(const kemd::Datum &key,
                                                    std::uint32_t      hash,
                                                    int                row)
{
    Entry *entry = static_cast<Entry *>(
        d_nodes.allocate(sizeof(Entry), alignof(Entry)));
    // The clone may throw; the node then goes back to the pool before anyone else has seen it.
    try {
        entry->key = kemd::Datum::clone(key, d_allocator_p);
    }
    catch (...) {
        d_nodes.deallocate(entry, sizeof(Entry), alignof(Entry));
        throw;
    }
    entry->row      = row;
    entry->hash     = hash;
    // A lone entry is its own `previous`: it is first and last at once, and `isFirst` holds for it
    // because its `next` is null.
    entry->previous = entry;
    entry->next     = nullptr;
    return entry;
}

void IndexedRowStore::freeEntry(Entry *entry)
{
    kemd::Datum::destroy(entry->key, d_allocator_p);
    d_nodes.deallocate(entry, sizeof(Entry), alignof(Entry));
}

IndexedRowStore::Entry *IndexedRowStore::enter(const kemd::Datum &key,
                                                std::uint32_t      hash,
                                                int                row)
{
    // Comes before the entry is made, so that a failure here leaves nothing to undo.
    d_indexReserve.prepareInsert(d_index);
    Entry *entry = makeEntry(key, hash, row);
    bool   made  = false;
    KeyIndex::iterator tied;
    try {
        // The callback runs only when no class ties the key. The new class borrows the entry's key
        // without cloning it, so the entry must outlive that copy or hand the class on, as `leave`
        // does.
        tied = d_index.lazy_emplace(
            HashedKey{entry->key, hash},
            [&](const KeyIndex::constructor &construct) {
                construct(TieClass{entry->key, entry, row, hash});
                made = true;
            });
    }
    catch (...) {
        freeEntry(entry);
        throw;
    }
    // Joins an existing class at its end without walking it, as the first entry's `previous` is
    // the last. With A, B in the class and C new: B's next becomes C, C's previous B and A's
    // previous C. The class keeps A's key and row.
    if (!made) {
        Entry *last           = tied->first->previous;
        last->next            = entry;
        entry->previous       = last;
        tied->first->previous = entry;
    }
    return entry;
}

IndexedRowStore::KeyIndex::iterator IndexedRowStore::classOf(const Entry *entry)
{
    // Uses the entry's key, so it must run while that key is alive and its class still indexed.
    // The row number plays no part, so it works while numbers are stale.
    return d_index.find(HashedKey{entry->key, entry->hash});
}

void IndexedRowStore::leave(Entry *entry)
{
    // The four cases differ in what must be mended: the index holds the first entry, and the first
    // entry holds the last. Only an entry in the middle needs no probe of the index.
    const bool first = isFirst(entry), last = !entry->next;
    if (first && last) {
        d_index.erase(classOf(entry));
        d_indexReserve.noteErase(d_index);
    }
    else if (first) {
        // The class passes to the next entry. Its borrowed key must change too, since the old one
        // is destroyed below; the new key ties it, so the hash stays valid. With A, B in the
        // class, B takes A's `previous`, which is B itself, and so becomes a proper lone entry.
        const KeyIndex::iterator tied = classOf(entry);
        entry->next->previous         = entry->previous;
        tied->first                   = entry->next;
        tied->key                     = entry->next->key;
        tied->row                     = entry->next->row;
    }
    else if (last) {
        entry->previous->next = nullptr;
        // The first entry must learn the new last one, or the next `enter` would append behind a
        // freed entry.
        classOf(entry)->first->previous = entry->previous;
    }
    else {
        entry->previous->next = entry->next;
        entry->next->previous = entry->previous;
    }
    // Last, because `classOf` above reads the entry's key.
    freeEntry(entry);
}

IndexedRowStore::Record *IndexedRowStore::makeRecord(Entry *entry)
{
    // If the allocation throws, `entry` still belongs to the caller, which takes it back.
    Record *record       = ::new (allocateRecord(d_numColumns)) Record();
    record->blockColumns = d_numColumns;
    record->keyEntry     = entry;
    // Every cell must be a valid datum from the start, since `set` and `destroyRecord` destroy
    // whatever the cell holds.
    std::fill(record->cells(), record->cells() + d_numColumns,
              kemd::Datum::createNull());
    return record;
}

void IndexedRowStore::destroyRecord(Record *record)
{
    // Counts the columns in use; a block may have room for more, past which no live cells lie.
    for (int i = 0; i < d_numColumns; ++i) {
        kemd::Datum::destroy(record->cells()[i], d_allocator_p);
    }
    // Before the block goes, as the entry is read from it. The pointer in `d_records` stays behind
    // for the caller to erase.
    leave(record->keyEntry);
    freeRecord(record);
}

IndexedRowStore::Record *IndexedRowStore::resize(Record *record,
                                                 int     columns,
                                                 int     from,
                                                 int     shift)
{
    // Copying the header carries the key entry along, so the index needs no change.
    Record *moved      = ::new (allocateRecord(columns)) Record(*record);
    moved->blockColumns = columns;
    RowStore::widenCells(moved->cells(), record->cells(), d_numColumns,
                         tukt::IndexRange{from, shift});
    // The entry's row number finds the place to update, so rows must be numbered correctly before
    // a resize. The old cells are not destroyed: their clones now belong to the new block.
    d_records[moved->keyEntry->row] = moved;
    freeRecord(record);
    return moved;
}

void IndexedRowStore::renumber(int begin, int end)
{
    for (int i = begin; i < end; ++i) {
        Entry *entry = d_records[i]->keyEntry;
        entry->row   = i;
        // Only the first entry's row is cached in the class. That stays the earliest entered, not
        // the topmost: if tied rows 2 and 7 swap places, the class goes from 2 to 7.
        if (isFirst(entry)) {
            classOf(entry)->row = i;
        }
    }
}

void IndexedRowStore::set(int row, int column, const kemd::Datum &value)
{
    if (column == d_keyColumn) {
        setKey(row, value);
        return;
    }
    kemd::Datum      &cell = d_records[row]->cells()[column];
    // Cloned before the old cell is destroyed: `value` may be that very cell, and a clone that
    // throws leaves the cell as it was.
    const kemd::Datum copy = kemd::Datum::clone(value, d_allocator_p);
    kemd::Datum::destroy(cell, d_allocator_p);
    cell = copy;
}

int IndexedRowStore::setChecked(int row, int column, const kemd::Datum &value)
{
    // A column of -1 must not reach `set`: with no key column it would equal `d_keyColumn` and
    // re-key the row.
    if (row < 0 || row >= numRows() || column < 0 || column >= d_numColumns) {
        return -1;
    }
    set(row, column, value);
    return 0;
}

void IndexedRowStore::setKey(int row, const kemd::Datum &value)
{
    Record *record = d_records[row];
    if (record->keyEntry->key == value) {
        return;
    }
    // The new entry first: `value` may be the current key.
    Entry *entry = enter(value, keyHash(value), row);
    // If the new key ties the old, both entries stand in one class for a moment and the row ends
    // up behind its ties.
    leave(record->keyEntry);
    record->keyEntry = entry;
}

int IndexedRowStore::findRow(const kemd::Datum &key) const
{
    // The hash is worked out once here and compared before any key.
    const KeyIndex::const_iterator tied = d_index.find(HashedKey{key, keyHash(key)});
    return tied == d_index.end() ? -1 : tied->row;
}

int IndexedRowStore::findOrAppend(const kemd::Datum &key, bool *appended)
{
    // One probe: a new class holds the caller's key until the clone takes
    // its place (they tie), and goes again if the row cannot be made.
    const int          row  = int(d_records.size());
    bool               made = false;
    const std::uint32_t hash = keyHash(key);
    // Taken before it is known whether the key is new, as the probe below inserts in the same
    // step.
    d_indexReserve.prepareInsert(d_index);
    KeyIndex::iterator  tied = d_index.lazy_emplace(
        HashedKey{key, hash},
        [&](const KeyIndex::constructor &construct) {
            // `first` stays null until the entry exists; nothing reads it in between.
            construct(TieClass{key, nullptr, row, hash});
            made = true;
        });
    if (!made) {
        *appended = false;
        return tied->row;
    }
    Entry *entry = nullptr;
    try {
        // The place comes first, so that storing the finished record cannot fail.
        d_records.push_back(nullptr);
        entry            = makeEntry(key, hash, row);
        d_records.back() = makeRecord(entry);
    }
    catch (...) {
        // `freeEntry`, not `leave`: the entry is not linked to its class yet.
        if (entry) {
            freeEntry(entry);
        }
        // `row` is the old size, so this drops the new place, or does nothing when `push_back`
        // itself threw.
        d_records.resize(row);
        d_index.erase(tied);
        d_indexReserve.noteErase(d_index);
        throw;
    }
    // The class must stop borrowing the caller's key, which may not live beyond this call.
    tied->key   = entry->key;
    tied->first = entry;
    *appended   = true;
    return row;
}

void IndexedRowStore::insertRows(const tukt::IndexRange &range)
{
    if (range.count <= 0) {
        return;
    }
    const kemd::Datum null     = kemd::Datum::createNull();
    const std::uint32_t nullHash = keyHash(null);
    // All places open at once, so later rows shift a single time; the null pointers are filled in
    // below.
    d_records.insert(d_records.begin() + range.position, range.count, nullptr);
    int made = 0;
    try {
        for (; made < range.count; ++made) {
            // Later rows still carry old numbers here, which does no harm as classes are found by
            // key.
            Entry *entry = enter(null, nullHash, range.position + made);
            try {
                d_records[range.position + made] = makeRecord(entry);
            }
            catch (...) {
                // The entry is already in its class, so it must be unlinked, unlike in
                // `findOrAppend`.
                leave(entry);
                throw;
            }
        }
    }
    catch (...) {
        // The rows made so far go again with the places they stood in: no
        // row is left without its record, and the later rows' numbers,
        // not yet renumbered, are right again.
        while (made-- > 0) {
            destroyRecord(d_records[range.position + made]);
        }
        d_records.erase(d_records.begin() + range.position,
                        d_records.begin() + range.position + range.count);
        throw;
    }
    // The new rows were entered with their final numbers, so only those behind them change: 2 rows
    // inserted at 3 renumber from 5 on.
    renumber(range.position + range.count, int(d_records.size()));
}

void IndexedRowStore::removeRows(const tukt::IndexRange &range)
{
    if (range.count <= 0) {
        return;
    }
    const auto first = d_records.begin() + range.position;
    const auto last  = first + range.count;
    // Erasing waits until all are destroyed. A class may briefly take over an old row number from
    // its next entry; the renumbering below corrects it.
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
    // Covers the moved rows and those they pass, provided the move goes toward the front: 2 rows
    // from 5 to 2 renumber rows 2 to 6.
    renumber(backward.destination, backward.position + backward.count);
}

void IndexedRowStore::moveRows(tukt::Span<tukt::IndexRange> order)
{
    tukxi::PermutationUtil::applyRangeOrder(&d_records, order, 0);
    // An order may touch any row, so all are renumbered.
    renumber(0, int(d_records.size()));
}

void IndexedRowStore::insertColumns(const tukt::IndexRange &range)
{
    if (range.count <= 0) {
        return;
    }
    // `resize` only overwrites the pointer at the same position, so the loop stays valid.
    for (Record *record : d_records) {
        resize(record, d_numColumns + range.count, range.position, range.count);
    }
    // After the loop, because `resize` takes `d_numColumns` as the old width. `d_keyColumn` is not
    // adjusted by this or the other column edits.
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
    // Lowered only now, as `removeCells` needs the old count.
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
    // One buffer, reserved once, serves every row.
    reordered.reserve(d_numColumns);
    for (Record *record : d_records) {
        RowStore::reorderCells(record->cells(), order, &reordered);
    }
}

void IndexedRowStore::clear()
{
    // Row by row, each key with its row: the rows and the keys' blocks lie
    // in the order they were made, the index in none.  Then the index at
    // once, not class by class.
    for (Record *record : d_records) {
        for (int i = 0; i < d_numColumns; ++i) {
            kemd::Datum::destroy(record->cells()[i], d_allocator_p);
        }
        // Bypasses `leave`, so the lists and the index hold dead keys until the index is cleared
        // below; nothing may look up a key in between.
        kemd::Datum::destroy(record->keyEntry->key, d_allocator_p);
        d_nodes.deallocate(record->keyEntry, sizeof(Entry), alignof(Entry));
        freeRecord(record);
    }
    d_index.clear();
    d_indexReserve.noteCleared();
    // Swapping with an empty vector gives back the capacity, which `clear()` on the vector would
    // keep.
    std::pmr::vector<Record *>(d_records.get_allocator()).swap(d_records);
    d_numColumns = 0;
}

}  // namespace tukb
