/*
 * Keeps the elements of a row in a byte buffer at the offsets given by a borrowed layout, with
 * their null bits in a second buffer, and leaves building, moving, comparing and destroying to the
 * element descriptors. The constructors all reach init, which allocates both buffers or splits a
 * caller's block, then builds the elements in order. Insertions run after the layout has gained
 * its entries: grow comes first and skips the new slots, and the null bits are shifted last. One
 * flag, d_inPlace, tells for both buffers whether the row may free them.
 */
#include <konm_rowdata.h>

#include <konm_allocationstrategy.h>
#include <konm_descriptor.h>
#include <konm_rowlayout.h>
#include <konm_sequenceutil.h>

#include <kemb_bitstringutil.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <cstring>

namespace {

// Adding 7 and clearing the low three bits gives the next multiple of 8: 13 becomes 20, then 16,
// while 16 becomes 23, then 16 again. Needs a value of 0 or more.
int roundUp8(int value)
{
    return (value + 7) & ~7;
}

// Bytes of null bits for `count` elements, rounded up to 8.
int nullBitsBytes(int count)
{
    // Whole 32-bit words, then a multiple of 8: 1 element needs 4 bytes and gets 8, 65 elements
    // need 12 and get 16, and 0 elements get 0.
    return roundUp8(4 * ((count + 31) / 32));
}

// Frees a block on scope exit unless released.
struct RowBlockGuard {
    kyrma::Allocator *d_allocator_p;
    void             *d_block_p;
    ~RowBlockGuard()
    {
        if (d_block_p) {
            d_allocator_p->deallocate(d_block_p);
        }
    }
};

}  // namespace

konm_RowData::konm_RowData(const konm_RowLayout *layout,
                           int                   strategy,
                           void                 *buffers,
                           kyrma::Allocator     *basicAllocator)
: d_layout_p(layout)
, d_data_p(nullptr)
, d_nullBits_p(nullptr)
, d_dataCapacity(0)
, d_nullBitsCapacity(0)
, d_allocationStrategy(strategy)
, d_inPlace(buffers != nullptr)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
    // If init throws, the destructor of this object does not run, so init has to undo its own
    // work.
    init(buffers, nullptr);
}

konm_RowData::konm_RowData(const konm_RowLayout *layout,
                           int                   strategy,
                           kyrma::Allocator     *basicAllocator)
: konm_RowData(layout, strategy, nullptr, basicAllocator)
{
}

konm_RowData::konm_RowData(const konm_RowLayout *layout,
                           const konm_RowData   &source,
                           int                   strategy,
                           void                 *buffers,
                           kyrma::Allocator     *basicAllocator)
: d_layout_p(layout)
, d_data_p(nullptr)
, d_nullBits_p(nullptr)
, d_dataCapacity(0)
, d_nullBitsCapacity(0)
, d_allocationStrategy(strategy)
, d_inPlace(buffers != nullptr)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
    // The source is only read; its offsets may differ because each element is located through its
    // own row's layout.
    init(buffers, &source);
}

konm_RowData::konm_RowData(const konm_RowLayout *layout,
                           const konm_RowData   &source,
                           int                   strategy,
                           kyrma::Allocator     *basicAllocator)
: konm_RowData(layout, source, strategy, nullptr, basicAllocator)
{
}

konm_RowData::~konm_RowData()
{
    // The elements go before the buffers that hold them. The strategy decides only about the
    // elements: buffers the row owns are freed either way.
    if (konm_AllocationStrategy::runsDestructors(d_allocationStrategy)) {
        destroyElements();
    }
    if (ownsBuffers()) {
        d_allocator_p->deallocate(d_data_p);
        d_allocator_p->deallocate(d_nullBits_p);
    }
}

// Must match how init splits the block. With a total size of 20 and 3 elements the data takes 24
// bytes, the null bits start at offset 24 and take 8, which makes 32.
int konm_RowData::inPlaceBufferSize(const konm_RowLayout &layout)
{
    return roundUp8(layout.totalSize()) + nullBitsBytes(layout.length());
}

void konm_RowData::init(void *buffers, const konm_RowData *source)
{
    const int n = d_layout_p->length();
    // The capacities are exact here, without the minimum of 8 used below, since the caller's block
    // has just the size inPlaceBufferSize reports.
    if (buffers) {
        d_dataCapacity     = roundUp8(d_layout_p->totalSize());
        d_nullBitsCapacity = nullBitsBytes(n);
        d_data_p           = static_cast<char *>(buffers);
        d_nullBits_p = reinterpret_cast<std::uint32_t *>(d_data_p
                                                         + d_dataCapacity);
    }
    else {
        d_dataCapacity     = roundUp8(d_layout_p->totalSize());
        d_nullBitsCapacity = nullBitsBytes(n);
        // An empty layout needs 0 bytes; the minimum gives it real buffers and a non-zero size for
        // later doubling.
        if (d_dataCapacity < 8) {
            d_dataCapacity = 8;
        }
        if (d_nullBitsCapacity < 8) {
            d_nullBitsCapacity = 8;
        }
        // The guard frees the data buffer if the second allocation throws; it is released only
        // once both buffers are held.
        RowBlockGuard data = {d_allocator_p,
                           d_allocator_p->allocate(d_dataCapacity)};
        d_nullBits_p = static_cast<std::uint32_t *>(
                                 d_allocator_p->allocate(d_nullBitsCapacity));
        d_data_p      = static_cast<char *>(data.d_block_p);
        data.d_block_p = nullptr;
    }
    std::memset(d_data_p, 0, d_dataCapacity);
    std::memset(d_nullBits_p, 0, d_nullBitsCapacity);

    const int strategy = elementStrategy();
    // Counts the finished elements, so that the handler below destroys exactly those and never the
    // one whose construction threw.
    int       built    = 0;
    try {
        for (; built < n; ++built) {
            const konm_Descriptor *descriptor = d_layout_p->descriptor(built);
            void *element = d_data_p + d_layout_p->offset(built);
            if (source) {
                descriptor->copyConstruct(element,
                                          source->elementData(built),
                                          strategy,
                                          d_allocator_p);
            }
            else {
                descriptor->unsetConstruct(element, strategy, d_allocator_p);
            }
        }
    }
    catch (...) {
        // Undoes construction in reverse order. If element 3 throws, built is 3 and elements 2, 1
        // and 0 are destroyed.
        while (built > 0) {
            --built;
            d_layout_p->descriptor(built)->destroy(d_data_p
                                            + d_layout_p->offset(built));
        }
        // A caller's block is left alone here, as its owner frees it.
        if (ownsBuffers()) {
            d_allocator_p->deallocate(d_data_p);
            d_allocator_p->deallocate(d_nullBits_p);
        }
        throw;
    }
    // The null bits are set only after every element exists, as no step after this point throws
    // away the row.
    if (source) {
        kemb::BitstringUtil::copy(d_nullBits_p, 0, source->d_nullBits_p, 0, n);
    }
    else {
        kemb::BitstringUtil::assign(d_nullBits_p, 0, true, n);
    }
}

int konm_RowData::elementStrategy() const
{
    return konm_AllocationStrategy::nestedStrategy(d_allocationStrategy);
}

// The layout already contains the new entries when an insertion calls this, so the skipped range
// marks slots that hold no value and must not be moved.
void konm_RowData::grow(int elementCount,
                        int totalSize,
                        int skipBegin,
                        int skipEnd)
{
    const int  neededData = roundUp8(totalSize);
    const int  neededBits = nullBitsBytes(elementCount);
    const bool growData   = d_dataCapacity < neededData;
    const bool growBits   = d_nullBitsCapacity < neededBits;
    // Also the way out for a row in place whose block is still big enough, so it stays in place.
    if (!growData && !growBits) {
        return;
    }
    // A row in place (a table row) that must grow moves both buffers out,
    // so that afterwards it owns both.
    const bool moveData = growData || d_inPlace;
    const bool moveBits = growBits || d_inPlace;

    int dataCapacity = d_dataCapacity;
    if (growData) {
        dataCapacity = dataCapacity > 0 ? dataCapacity : 8;
        // Doubles until the need is met: from 16 bytes with 40 needed, 16 becomes 32, then 64.
        // Starting from at least 8 keeps the loop from spinning on 0.
        while (dataCapacity < neededData) {
            dataCapacity *= 2;
        }
    }
    int bitsCapacity = d_nullBitsCapacity;
    if (growBits) {
        bitsCapacity = bitsCapacity > 0 ? bitsCapacity : 8;
        while (bitsCapacity < neededBits) {
            bitsCapacity *= 2;
        }
    }

    // A row in place may have capacity 0 for a buffer that moves without growing, so the minimum
    // is applied here too.
    dataCapacity = dataCapacity < 8 ? 8 : dataCapacity;
    bitsCapacity = bitsCapacity < 8 ? 8 : bitsCapacity;

    // Take both new buffers before anything moves, so that a failure
    // leaves the row untouched.
    RowBlockGuard newData = {d_allocator_p, nullptr};
    RowBlockGuard newBits = {d_allocator_p, nullptr};
    if (moveData) {
        newData.d_block_p = d_allocator_p->allocate(dataCapacity);
    }
    if (moveBits) {
        newBits.d_block_p = d_allocator_p->allocate(bitsCapacity);
    }

    if (moveData) {
        char *data = static_cast<char *>(newData.d_block_p);
        std::memset(data, 0, dataCapacity);
        for (int i = 0; i < d_layout_p->length(); ++i) {
            if (skipBegin <= i && i < skipEnd) {
                continue;
            }
            // The same offset serves the old and the new buffer, which relies on insertions
            // leaving the offsets of existing elements unchanged.
            const int offset = d_layout_p->offset(i);
            d_layout_p->descriptor(i)->move(data + offset, d_data_p + offset);
        }
        // Swaps roles: the guard now frees the old buffer on return, or nothing if that buffer
        // belongs to the caller.
        newData.d_block_p = ownsBuffers() ? d_data_p : nullptr;
        d_data_p          = data;
        d_dataCapacity    = dataCapacity;
    }
    if (moveBits) {
        std::uint32_t *bits = static_cast<std::uint32_t *>(newBits.d_block_p);
        std::memset(bits, 0, bitsCapacity);
        // Copies the whole old capacity, which is never more than the new one; the bytes after it
        // stay zero.
        std::memcpy(bits, d_nullBits_p, d_nullBitsCapacity);
        newBits.d_block_p  = ownsBuffers() ? d_nullBits_p : nullptr;
        d_nullBits_p       = bits;
        d_nullBitsCapacity = bitsCapacity;
    }
    // Cleared last, because ownsBuffers() above must still answer for the old buffers while both
    // are exchanged.
    d_inPlace = false;
}

void konm_RowData::reserve(int elementCount, int totalSize)
{
    grow(elementCount, totalSize, 0, 0);
}

void *konm_RowData::insertElementRaw(int index)
{
    // This length already counts the new entry, so n - 1 is the number of null bits before the
    // insertion, here and in the other insertions.
    const int n = d_layout_p->length();
    grow(n, d_layout_p->totalSize(), index, index + 1);
    konm_SequenceUtil::insertBits(d_nullBits_p, n - 1, index, 1, false);
    return d_data_p + d_layout_p->offset(index);
}

void *konm_RowData::insertElement(int index, const void *value)
{
    const int   n        = d_layout_p->length();
    const char *source   = static_cast<const char *>(value);
    // Decided before grow, which may free the buffer that value points into.
    const bool  inBuffer = d_data_p <= source
                        && source < d_data_p + d_dataCapacity;
    const char *oldData  = d_data_p;
    grow(n, d_layout_p->totalSize(), index, index + 1);
    if (inBuffer) {
        // Elements keep their offsets when they move, so a value 24 bytes into the old buffer is
        // 24 bytes into the new one.
        source = d_data_p + (source - oldData);
    }
    void *element = d_data_p + d_layout_p->offset(index);
    d_layout_p->descriptor(index)->copyConstruct(element, source,
                                                 elementStrategy(),
                                                 d_allocator_p);
    // Done after the copy, so that a copy that throws leaves the null bits matching the old
    // elements.
    konm_SequenceUtil::insertBits(d_nullBits_p, n - 1, index, 1, false);
    return element;
}

void *konm_RowData::insertNullElement(int index)
{
    const int n = d_layout_p->length();
    grow(n, d_layout_p->totalSize(), index, index + 1);
    void *element = d_data_p + d_layout_p->offset(index);
    d_layout_p->descriptor(index)->unsetConstruct(element, elementStrategy(),
                                                  d_allocator_p);
    konm_SequenceUtil::insertBits(d_nullBits_p, n - 1, index, 1, true);
    return element;
}

void konm_RowData::insertNullElements(int count)
{
    const int n = d_layout_p->length();
    // The new slots are 0 to count - 1, none of them live yet, so grow must skip them all.
    grow(n, d_layout_p->totalSize(), 0, count);
    int built = 0;
    try {
        for (; built < count; ++built) {
            d_layout_p->descriptor(built)->unsetConstruct(
                                       d_data_p + d_layout_p->offset(built),
                                       elementStrategy(),
                                       d_allocator_p);
        }
    }
    catch (...) {
        // Only the new elements built so far are destroyed; the older ones and the null bits are
        // untouched.
        while (built > 0) {
            --built;
            d_layout_p->descriptor(built)->destroy(d_data_p
                                            + d_layout_p->offset(built));
        }
        throw;
    }
    konm_SequenceUtil::insertBits(d_nullBits_p, n - count, 0, count, true);
}

void konm_RowData::makeAllNull()
{
    const int n = d_layout_p->length();
    for (int i = 0; i < n; ++i) {
        // The elements stay alive and are reset in place, so the row can be filled again without
        // building them anew.
        d_layout_p->descriptor(i)->makeUnset(d_data_p
                                             + d_layout_p->offset(i));
    }
    kemb::BitstringUtil::assign(d_nullBits_p, 0, true, n);
}

void konm_RowData::removeFront(int count)
{
    const int n = d_layout_p->length();
    if (konm_AllocationStrategy::runsDestructors(d_allocationStrategy)) {
        for (int i = 0; i < count; ++i) {
            d_layout_p->descriptor(i)->destroy(d_data_p
                                               + d_layout_p->offset(i));
        }
    }
    // The remaining elements are not moved: they stay at their offsets and only their bits shift.
    // With 5 elements and a count of 2, bit 2 becomes bit 0. The layout still has all n entries
    // here.
    konm_SequenceUtil::removeBits(d_nullBits_p, n, 0, count);
}

void konm_RowData::destroyElements()
{
    const int n = d_layout_p->length();
    for (int i = 0; i < n; ++i) {
        d_layout_p->descriptor(i)->destroy(d_data_p + d_layout_p->offset(i));
    }
}

bool konm_RowData::isNull(int index) const
{
    return kemb::BitstringUtil::get(d_nullBits_p, index);
}

bool konm_RowData::isUnset() const
{
    // Asks whether a 0 bit, meaning a value that is not null, exists among the first length()
    // bits; bits past that are ignored.
    return !kemb::BitstringUtil::isAny0(d_nullBits_p, length());
}

bool operator==(const konm_RowData &lhs, const konm_RowData &rhs)
{
    if (&lhs == &rhs) {
        return true;
    }
    const int n = lhs.length();
    // The layouts must match before elements are compared, because the loop uses the left row's
    // descriptors on the right row's data.
    if (!(*lhs.layout() == *rhs.layout())
        || !kemb::BitstringUtil::areEqual(lhs.nullBits(), rhs.nullBits(),
                                          n)) {
        return false;
    }
    for (int i = 0; i < n; ++i) {
        // Each side uses its own offsets, so rows with the same types but different placement can
        // be equal.
        if (!lhs.layout()->descriptor(i)->areEqual(lhs.elementData(i),
                                                   rhs.elementData(i))) {
            return false;
        }
    }
    return true;
}
