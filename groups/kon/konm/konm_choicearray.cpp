/*
 * Keeps choice items in one vector and their null bits in another, with a single catalog on the
 * contents allocator that the items reach by pointer. The public constructors all delegate to the
 * InitTag constructor, which picks the allocators and lets init build the catalog and copy the
 * items. Because each item holds the catalog's address, the catalog is changed in place, and its
 * pointer changes hands only together with the items. Operations that can run out of memory
 * allocate first and alter the array afterwards.
 */
#include <konm_choicearray.h>

#include <konm_allocationstrategy.h>
#include <konm_descriptor.h>
#include <konm_printutil.h>
#include <konm_sequenceutil.h>

#include <kemb_bitstringutil.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <new>
#include <utility>

namespace {

typedef konm_ChoiceHeader::DescriptorCatalog DescriptorCatalog;

}  // namespace

konm_ChoiceArray::konm_ChoiceArray(kyrma::Allocator *basicAllocator)
: konm_ChoiceArray(konm_AllocationStrategy::DIRECT, basicAllocator)
{
}

konm_ChoiceArray::konm_ChoiceArray(int strategy,
                                   kyrma::Allocator *basicAllocator)
: konm_ChoiceArray(InitTag(), nullptr, strategy, basicAllocator)
{
}

konm_ChoiceArray::konm_ChoiceArray(const konm_ChoiceArray &original,
                                   kyrma::Allocator       *basicAllocator)
: konm_ChoiceArray(original, konm_AllocationStrategy::DIRECT, basicAllocator)
{
}

konm_ChoiceArray::konm_ChoiceArray(const konm_ChoiceArray &original,
                                   int                     strategy,
                                   kyrma::Allocator       *basicAllocator)
: konm_ChoiceArray(InitTag(), &original, strategy, basicAllocator)
{
}

// Members are initialized in declaration order, so both allocator pointers are set before the two
// vectors are built on them.
konm_ChoiceArray::konm_ChoiceArray(InitTag,
                                   const konm_ChoiceArray *source,
                                   int                     strategy,
                                   kyrma::Allocator       *basicAllocator)
: d_allocationStrategy(strategy)
, d_allocator_p(konm_AllocationStrategy::allocatorFor(strategy,
                                                    basicAllocator))
, d_givenAllocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_catalog_p(nullptr)
, d_itemStrategy(strategy)
, d_items(d_allocator_p)
, d_nullBits(d_givenAllocator_p)
{
    // If this throws, the destructor does not run, since no constructor has completed; init
    // therefore does its own cleanup.
    init(source);
}

// Moving the vectors takes over their buffers and allocators, so the items stay where they are,
// their catalog pointer stays valid and nothing is allocated.
konm_ChoiceArray::konm_ChoiceArray(RelocateTag, konm_ChoiceArray &source)
: d_allocationStrategy(source.d_allocationStrategy)
, d_allocator_p(source.d_allocator_p)
, d_givenAllocator_p(source.d_givenAllocator_p)
, d_catalog_p(source.d_catalog_p)
, d_itemStrategy(source.d_itemStrategy)
, d_items(std::move(source.d_items))
, d_nullBits(std::move(source.d_nullBits))
{
}

void konm_ChoiceArray::init(const konm_ChoiceArray *source)
{
    try {
        // d_catalog_p is still null if this throws, which deleteCatalog accepts in the handler
        // below.
        d_catalog_p = konm_ChoiceHeader::newCatalog(
                                 d_allocator_p,
                                 source ? source->d_catalog_p : nullptr);
        if (!source) {
            // Even an empty array has one null-bit word.
            d_nullBits.assign(1, 0);
            return;
        }
        const int n = source->length();
        d_items.reserve(n);
        for (int i = 0; i < n; ++i) {
            d_items.emplace_back(d_catalog_p, d_itemStrategy);
        }
        // Copy assignment of a pmr vector keeps the target's allocator, so the bits stay on this
        // array's given allocator.
        d_nullBits = source->d_nullBits;
        for (int i = 0; i < n; ++i) {
            const konm_ChoiceHeader &from = source->d_items[i];
            // An item without a selection has selector -1, for which makeSelection only resets the
            // new item.
            d_items[i].makeSelection(from.selector(), from.selection());
            // makeSelection with a value clears the null flag, so the source's flags must be put
            // back after it; otherwise a selection flagged null would come out non-null and the
            // copy would differ.
            d_items[i].setFlags(from.flags());
        }
    }
    catch (...) {
        // The items go first, because dropping a selection looks up its descriptor and allocator
        // in the catalog; the allocator goes last, because everything else is freed through it.
        releaseItems();
        konm_ChoiceHeader::deleteCatalog(d_allocator_p, d_catalog_p);
        konm_AllocationStrategy::deleteAllocator(d_allocationStrategy,
                                                 d_allocator_p,
                                                 d_givenAllocator_p);
        throw;
    }
}

void konm_ChoiceArray::releaseItems()
{
    // clear() would keep the buffer until d_items is destroyed, which happens after
    // deleteAllocator has run. The empty vector uses the same allocator because swapping pmr
    // vectors with unequal allocators is undefined.
    std::pmr::vector<konm_ChoiceHeader> empty(d_allocator_p);
    d_items.swap(empty);   // the items are reset and freed with `empty`
}

konm_ChoiceArray::~konm_ChoiceArray()
{
    releaseItems();
    // When the strategy skips destructors, the catalog's block stays with the contents allocator.
    if (konm_AllocationStrategy::runsDestructors(d_allocationStrategy)) {
        konm_ChoiceHeader::deleteCatalog(d_allocator_p, d_catalog_p);
    }
    konm_AllocationStrategy::deleteAllocator(d_allocationStrategy,
                                             d_allocator_p,
                                             d_givenAllocator_p);
}

konm_ChoiceArray &konm_ChoiceArray::operator=(const konm_ChoiceArray &rhs)
{
    // Copy first, then swap: a failure leaves this array as it was, and
    // `rhs` may live inside one of this array's items.
    if (this != &rhs) {
        // The copy has this array's strategy and given allocator, so the swap leaves both as they
        // were, and the old contents are released with `copy`.
        konm_ChoiceArray copy(rhs, d_allocationStrategy, d_givenAllocator_p);
        swap(copy);
    }
    return *this;
}

void konm_ChoiceArray::relocate(konm_ChoiceArray *destination,
                                konm_ChoiceArray *source)
{
    // The source's vectors are left empty; its lifetime ends here without
    // a destructor, which would free what moved away.
    new (destination) konm_ChoiceArray(RelocateTag(), *source);
}

void konm_ChoiceArray::swap(konm_ChoiceArray &other)
{
    std::swap(d_allocationStrategy, other.d_allocationStrategy);
    std::swap(d_allocator_p, other.d_allocator_p);
    std::swap(d_givenAllocator_p, other.d_givenAllocator_p);
    std::swap(d_catalog_p, other.d_catalog_p);
    std::swap(d_itemStrategy, other.d_itemStrategy);
    // std::swap on pmr vectors does not exchange allocators, hence the helper. The catalog
    // pointers were exchanged above, so each item still belongs to the array that owns its
    // catalog.
    konm_SequenceUtil::swapWithAllocators(&d_items, &other.d_items);
    konm_SequenceUtil::swapWithAllocators(&d_nullBits, &other.d_nullBits);
}

void konm_ChoiceArray::reset(const int                    *types,
                             int                           count,
                             const konm_Descriptor *const *descriptorTable)
{
    // The new catalog is built before anything is changed, so a failure here leaves items and
    // catalog alone.
    DescriptorCatalog catalog = konm_ChoiceHeader::makeCatalog(
                                 types, count, descriptorTable, d_allocator_p);
    // The items must go while the old catalog is in place, since their selections are destroyed
    // through its descriptors.
    d_items.clear();
    d_nullBits.resize(1);
    d_nullBits[0] = 0;
    // This exchanges the contents and leaves d_catalog_p unchanged; both vectors use
    // d_allocator_p, as the swap requires.
    d_catalog_p->swap(catalog);
}

void konm_ChoiceArray::removeAll()
{
    d_items.clear();
    d_nullBits.resize(1);
    d_nullBits[0] = 0;
    d_catalog_p->clear();
}

// The new items are appended and then brought into place. With three items, index 1 and count 2,
// they are built at 3 and 4 and end up at 1 and 2, while the old items 1 and 2 move to 3 and 4.
void konm_ChoiceArray::insertNullItems(int index, int count)
{
    const int n = length();
    konm_SequenceUtil::reserveForLength(&d_items, std::size_t(n + count));
    konm_SequenceUtil::growNullBits(&d_nullBits, n + count);
    // Nothing below allocates.
    for (int i = 0; i < count; ++i) {
        d_items.emplace_back(d_catalog_p, d_itemStrategy);
    }
    konm_SequenceUtil::placeNullItems(&d_items, d_nullBits.data(), n, index,
                                      count);
}

// The null-bit vector keeps its number of words, so it can be longer than the remaining items
// need; equality looks only at the first length() bits.
void konm_ChoiceArray::removeItems(int index, int count)
{
    konm_SequenceUtil::eraseItems(&d_items, d_nullBits.data(), index, count);
}

void konm_ChoiceArray::makeNull(int index)
{
    d_items[index].reset();
    kemb::BitstringUtil::assign(d_nullBits.data(), index, true, 1);
}

// The selection is left alone: a freshly inserted item still has selector -1 until the caller
// makes one through the returned header.
konm_ChoiceHeader *konm_ChoiceArray::makeNonNull(int index)
{
    kemb::BitstringUtil::assign(d_nullBits.data(), index, false, 1);
    return &d_items[index];
}

// Item 37, for example, has its null bit in word 1 at bit 5. The addresses point into both
// vectors, so a reference must not be used after an insertion that reallocates either of them.
konm_ElemRef konm_ChoiceArray::itemRef(int index)
{
    return konm_ElemRef(&d_items[index],
                        konm_Descriptor::forType(
                                          konm_ElemType::CHOICE_ARRAY_ITEM),
                        d_nullBits.data() + index / 32,
                        index % 32);
}

konm_ConstElemRef konm_ChoiceArray::itemRef(int index) const
{
    return konm_ConstElemRef(&d_items[index],
                             konm_Descriptor::forType(
                                          konm_ElemType::CHOICE_ARRAY_ITEM),
                             d_nullBits.data() + index / 32,
                             index % 32);
}

bool konm_ChoiceArray::isNull(int index) const
{
    return kemb::BitstringUtil::get(d_nullBits.data(), index);
}

bool konm_ChoiceArray::isUnset() const
{
    return d_items.empty() && d_catalog_p->empty();
}

std::ostream &konm_ChoiceArray::print(std::ostream &stream,
                                      int           level,
                                      int           spacesPerLevel) const
{
    return konm_PrintUtil::printChoiceArray(stream, *this, level,
                                            spacesPerLevel);
}

bool operator==(const konm_ChoiceArray &lhs, const konm_ChoiceArray &rhs)
{
    if (&lhs == &rhs) {
        return true;
    }
    const int n = lhs.length();
    // The lengths are compared first, because the bit comparison reads `n` bits from both sides.
    if (n != rhs.length() || !(lhs.catalog() == rhs.catalog())
        || !kemb::BitstringUtil::areEqual(lhs.nullBits(), rhs.nullBits(),
                                          n)) {
        return false;
    }
    for (int i = 0; i < n; ++i) {
        // Items marked null are compared too, with their selectors, flags and values.
        if (lhs.item(i) != rhs.item(i)) {
            return false;
        }
    }
    return true;
}
