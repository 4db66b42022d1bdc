/*
 * Keeps table rows as separately built objects in pool blocks, reached through a vector of row
 * pointers, with a packed bit vector telling which rows are null. The constructors, apart from the
 * relocating one, funnel into a single tagged constructor whose init builds the layout, then the
 * pool sized from it, then any copied rows. Null rows have row objects as well, so changing a row
 * to non-null only clears a bit. Layout and vectors use the allocator chosen by the strategy,
 * while the pool uses the given one; teardown and swap must keep these pairs together. Assignment
 * and unsetting build a second table and swap with it.
 */
#include <konm_table.h>

#include <konm_allocationstrategy.h>
#include <konm_descriptor.h>
#include <konm_rowdata.h>
#include <konm_rowlayout.h>
#include <konm_sequenceutil.h>

#include <kemb_bitstringutil.h>

#include <kemma_pool.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <new>
#include <utility>

namespace {

// The in-place buffers of a row start right after the row object.
void *buffersOf(void *block)
{
    return static_cast<char *>(block) + sizeof(konm_RowData);
}

static_assert(sizeof(konm_RowData) % 8 == 0,
              "row buffers after the row object must stay 8-aligned");

}  // namespace

konm_Table::konm_Table(kyrma::Allocator *basicAllocator)
: konm_Table(konm_AllocationStrategy::DIRECT, basicAllocator)
{
}

konm_Table::konm_Table(int strategy, kyrma::Allocator *basicAllocator)
: konm_Table(InitTag(), strategy, basicAllocator, nullptr, nullptr, 0,
             nullptr, nullptr)
{
}

konm_Table::konm_Table(const int                    *types,
                       int                           count,
                       const konm_Descriptor *const *descriptorTable,
                       int                           strategy,
                       kyrma::Allocator             *basicAllocator)
: konm_Table(InitTag(), strategy, basicAllocator, nullptr, types, count,
             descriptorTable, nullptr)
{
}

konm_Table::konm_Table(const konm_RowLayout &layout,
                       int                   strategy,
                       kyrma::Allocator     *basicAllocator)
: konm_Table(InitTag(), strategy, basicAllocator, &layout, nullptr, 0,
             nullptr, nullptr)
{
}

// The copy uses the DIRECT strategy whatever strategy the original has; the next overload lets the
// caller choose.
konm_Table::konm_Table(const konm_Table &original,
                       kyrma::Allocator *basicAllocator)
: konm_Table(original, konm_AllocationStrategy::DIRECT, basicAllocator)
{
}

konm_Table::konm_Table(const konm_Table &original,
                       int               strategy,
                       kyrma::Allocator *basicAllocator)
: konm_Table(InitTag(), strategy, basicAllocator, original.d_layout_p,
             nullptr, 0, nullptr, &original)
{
}

konm_Table::konm_Table(InitTag,
                       int                           strategy,
                       kyrma::Allocator             *basicAllocator,
                       const konm_RowLayout         *layout,
                       const int                    *types,
                       int                           count,
                       const konm_Descriptor *const *descriptorTable,
                       const konm_Table             *source)
: d_allocationStrategy(strategy)
, d_allocator_p(konm_AllocationStrategy::allocatorFor(strategy,
                                                    basicAllocator))
, d_givenAllocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_layout_p(nullptr)
, d_rowPool_p(nullptr)
, d_rows(d_allocator_p)
, d_nullBits(d_allocator_p)
{
    init(layout, types, count, descriptorTable, source);
}

// Takes over the pointers without clearing them in the source, so both objects name the same
// layout and pool until the source's lifetime ends. The pool itself does not move, so the row
// pointers stay valid.
konm_Table::konm_Table(RelocateTag, konm_Table &source)
: d_allocationStrategy(source.d_allocationStrategy)
, d_allocator_p(source.d_allocator_p)
, d_givenAllocator_p(source.d_givenAllocator_p)
, d_layout_p(source.d_layout_p)
, d_rowPool_p(source.d_rowPool_p)
, d_rows(std::move(source.d_rows))
, d_nullBits(std::move(source.d_nullBits))
{
}

void konm_Table::init(const konm_RowLayout         *layout,
                      const int                    *types,
                      int                           count,
                      const konm_Descriptor *const *descriptorTable,
                      const konm_Table             *source)
{
    // When init throws, the constructor has not completed and the destructor will not run, so the
    // outer handler must release what was built. The pointers start as null to show how far it
    // got.
    try {
        void *memory = d_allocator_p->allocate(sizeof(konm_RowLayout));
        try {
            d_layout_p = layout
                       ? new (memory) konm_RowLayout(*layout, d_allocator_p)
                       : new (memory) konm_RowLayout(d_allocator_p);
        }
        catch (...) {
            // d_layout_p is still null here, so the outer handler will not touch the layout whose
            // constructor failed; its block has to be returned now.
            d_allocator_p->deallocate(memory);
            throw;
        }
        if (types) {
            d_layout_p->reset(types, count, descriptorTable);
        }

        memory = d_givenAllocator_p->allocate(sizeof(kemma::Pool));
        // One block holds a row object and its in-place buffers. Their size depends on the column
        // types, so the layout must be reset before the pool is made.
        d_rowPool_p = new (memory) kemma::Pool(
                 sizeof(konm_RowData) + konm_RowData::inPlaceBufferSize(
                                                               *d_layout_p),
                 d_givenAllocator_p);

        if (!source) {
            // Even an empty table has one zero word, in line with wordsFor(0) being 1.
            d_nullBits.assign(1, 0);
            return;
        }
        // Assignment of a pmr vector keeps the target's allocator, so the words are copied into
        // this table's own memory.
        d_nullBits = source->d_nullBits;
        const int n = source->length();
        // With the capacity reserved, push_back cannot throw after newRow has built a row, which
        // would leave that row out of d_rows and so out of the cleanup.
        d_rows.reserve(n);
        d_rowPool_p->reserveCapacity(n);
        for (int i = 0; i < n; ++i) {
            d_rows.push_back(newRow(source->d_rows[i]));
        }
    }
    catch (...) {
        destroyContents(true);
        throw;
    }
}

// Builds a copy of `source`, or a fresh row when it is null, using this table's layout and not the
// source's. If the row constructor throws, the block goes back to the pool.
konm_RowData *konm_Table::newRow(const konm_RowData *source)
{
    void *block = d_rowPool_p->allocate();
    try {
        return source ? new (block) konm_RowData(d_layout_p, *source,
                                                 d_allocationStrategy,
                                                 buffersOf(block),
                                                 d_allocator_p)
                      : new (block) konm_RowData(d_layout_p,
                                                 d_allocationStrategy,
                                                 buffersOf(block),
                                                 d_allocator_p);
    }
    catch (...) {
        d_rowPool_p->deallocate(block);
        throw;
    }
}

void konm_Table::deleteRow(konm_RowData *row)
{
    row->~konm_RowData();
    d_rowPool_p->deallocate(row);
}

konm_Table::~konm_Table()
{
    destroyContents(false);
}

// Releases in dependency order: rows while their pool and layout exist, then the vectors' memory,
// the pool, the layout, and last the allocator that served the vectors and layout. `always` forces
// the destructors to run even where the strategy would skip them.
void konm_Table::destroyContents(bool always)
{
    const bool destroy = always || konm_AllocationStrategy::runsDestructors(
                                                      d_allocationStrategy);
    if (destroy) {
        for (konm_RowData *row : d_rows) {
            row->~konm_RowData();
        }
    }
    {
        // The members are left as empty vectors owning no memory, so their own destructors, which
        // run after the allocator has been deleted, have nothing to return to it. This swap is
        // valid because both sides use d_allocator_p.
        std::pmr::vector<konm_RowData *> rows(d_allocator_p);
        std::pmr::vector<std::uint32_t>  bits(d_allocator_p);
        d_rows.swap(rows);
        d_nullBits.swap(bits);
    }
    if (d_rowPool_p) {
        d_rowPool_p->~Pool();
        d_givenAllocator_p->deallocate(d_rowPool_p);
        d_rowPool_p = nullptr;
    }
    if (d_layout_p && destroy) {
        d_layout_p->~konm_RowLayout();
        d_allocator_p->deallocate(d_layout_p);
    }
    d_layout_p = nullptr;
    konm_AllocationStrategy::deleteAllocator(d_allocationStrategy,
                                             d_allocator_p,
                                             d_givenAllocator_p);
}

konm_Table &konm_Table::operator=(const konm_Table &rhs)
{
    if (this != &rhs) {
        // The copy is complete before this table changes, so a throw leaves it as it was. The
        // table keeps its own strategy and given allocator, and the old contents go when `copy` is
        // destroyed.
        konm_Table copy(rhs, d_allocationStrategy, d_givenAllocator_p);
        swap(copy);
    }
    return *this;
}

void konm_Table::relocate(konm_Table *destination, konm_Table *source)
{
    // The source's vectors are left empty; its lifetime ends here without
    // a destructor, which would free what moved away.
    new (destination) konm_Table(RelocateTag(), *source);
}

// Exchanges ownership without copying rows. Strategy and allocators must travel with the contents,
// since destroyContents returns memory through them.
void konm_Table::swap(konm_Table &other)
{
    std::swap(d_allocationStrategy, other.d_allocationStrategy);
    std::swap(d_allocator_p, other.d_allocator_p);
    std::swap(d_givenAllocator_p, other.d_givenAllocator_p);
    std::swap(d_layout_p, other.d_layout_p);
    std::swap(d_rowPool_p, other.d_rowPool_p);
    konm_SequenceUtil::swapWithAllocators(&d_rows, &other.d_rows);
    konm_SequenceUtil::swapWithAllocators(&d_nullBits, &other.d_nullBits);
}

void konm_Table::makeUnset()
{
    // The replacement has no columns and no rows but the same strategy and given allocator. The
    // former contents are destroyed with `empty`.
    konm_Table empty(d_allocationStrategy, d_givenAllocator_p);
    swap(empty);
}

// Appends the new rows, then rotates them into place, so undoing a failure only means popping from
// the back. With rows a b c, index 1 and count 2, the vector becomes a b c x y, then a x y b c;
// bits 1..2 are set and the old bits 1..2 move to 3..4.
void konm_Table::insertNullRows(int index, int count)
{
    const int n        = length();
    const int oldWords = int(d_nullBits.size());
    // Both vectors get their room before any row is built. A throw here leaves the rows and bits
    // unchanged, as at most spare capacity was added.
    konm_SequenceUtil::reserveForLength(&d_rows, std::size_t(n + count));
    konm_SequenceUtil::growNullBits(&d_nullBits, n + count);
    int built = 0;
    try {
        if (count > 1) {
            // One chunk for the lot; a single row takes the pool's own
            // growing chunks instead of a chunk of its own.
            d_rowPool_p->reserveCapacity(count);
        }
        for (; built < count; ++built) {
            d_rows.push_back(newRow(nullptr));   // capacity is reserved
        }
    }
    catch (...) {
        while (built > 0) {
            --built;
            deleteRow(d_rows.back());
            d_rows.pop_back();
        }
        // The existing bits have not moved yet, so dropping the added words restores the former
        // state.
        d_nullBits.resize(oldWords);
        throw;
    }
    konm_SequenceUtil::placeNullItems(&d_rows, d_nullBits.data(), n, index,
                                      count);
}

void konm_Table::removeRows(int index, int count)
{
    const int n = length();
    for (int i = index; i < index + count; ++i) {
        konm_RowData *row = d_rows[i];
        if (konm_AllocationStrategy::runsDestructors(d_allocationStrategy)) {
            row->~konm_RowData();
        }
        // The pointers in d_rows dangle from here until eraseItems drops them, so nothing in
        // between may read these rows.
        d_rowPool_p->deallocate(row);
    }
    konm_SequenceUtil::eraseItems(&d_rows, d_nullBits.data(), index, count);
    // Shrinking must follow eraseItems, which still works on the bits of all n rows. Going from 33
    // rows to 32 drops the second word; removing the last row still leaves one.
    d_nullBits.resize(konm_SequenceUtil::wordsFor(n - count));
}

// Returns the row object that already exists at `index`; nothing is built or reset. For index 37
// the bit is number 5 of word 1.
konm_RowData *konm_Table::makeNonNull(int index)
{
    // One bit: cleared in its word, not through the general bit copy.
    d_nullBits[std::size_t(index) / 32] &= ~(std::uint32_t(1) << (index % 32));
    return d_rows[index];
}

int konm_Table::numColumns() const
{
    return d_layout_p->length();
}

int konm_Table::columnType(int index) const
{
    return d_layout_p->type(index);
}

bool konm_Table::isRowNull(int index) const
{
    return kemb::BitstringUtil::get(d_nullBits.data(), index);
}

bool konm_Table::isUnset() const
{
    // A table that has columns but no rows does not count as unset.
    return d_rows.empty() && d_layout_p->length() == 0;
}

int konm_Table::rowBlockSize() const
{
    return int(d_rowPool_p->blockSize());
}

bool operator==(const konm_Table &lhs, const konm_Table &rhs)
{
    if (&lhs == &rhs) {
        return true;
    }
    const int n = lhs.length();
    // The lengths are compared first because the bit comparison reads n bits from both tables.
    if (n != rhs.length() || !(lhs.layout() == rhs.layout())
        || !kemb::BitstringUtil::areEqual(lhs.nullBits(), rhs.nullBits(),
                                          n)) {
        return false;
    }
    for (int i = 0; i < n; ++i) {
        // The null bits are known to match, so testing one side is enough. Null rows are equal
        // whatever their row objects hold.
        if (!lhs.isRowNull(i) && !(*lhs.theRow(i) == *rhs.theRow(i))) {
            return false;
        }
    }
    return true;
}
