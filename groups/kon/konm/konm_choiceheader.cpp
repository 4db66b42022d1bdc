/*
 * Holds at most one value of a type picked by index from a catalog, and leaves constructing,
 * moving, assigning and destroying it to that type's descriptor. Values of up to k_SELECTION_SIZE
 * bytes sit in d_storage; for larger ones d_storage holds the address of a block from the
 * catalog's allocator. Selector -1 means no selection, and bit 0 of the flags marks the selection
 * null. Switching to another type builds the new value before reset drops the old one, so a
 * failure keeps the old. The catalog must outlive the selections, since releasing one reads its
 * descriptor and allocator there.
 */
#include <konm_choiceheader.h>

#include <konm_allocationstrategy.h>
#include <konm_descriptor.h>

#include <kyrma_allocator.h>

#include <kyrs_assert.h>

#include <cstring>
#include <new>

namespace {

// Frees a block on scope exit unless dismissed.
struct BlockGuard {
    kyrma::Allocator *d_allocator_p;
    // Set to null once the finished value has an owner, which dismisses the guard.
    void             *d_block_p;
    ~BlockGuard()
    {
        if (d_block_p) {
            d_allocator_p->deallocate(d_block_p);
        }
    }
};

}  // namespace

// The vector object and its elements use the same allocator, which is also where allocator() later
// finds it for the selections.
konm_ChoiceHeader::DescriptorCatalog *
konm_ChoiceHeader::newCatalog(kyrma::Allocator        *allocator,
                              const DescriptorCatalog *source)
{
    void *memory = allocator->allocate(sizeof(DescriptorCatalog));
    try {
        return source ? new (memory) DescriptorCatalog(*source, allocator)
                      : new (memory) DescriptorCatalog(allocator);
    }
    catch (...) {
        allocator->deallocate(memory);
        throw;
    }
}

void konm_ChoiceHeader::deleteCatalog(kyrma::Allocator  *allocator,
                                      DescriptorCatalog *catalog)
{
    if (catalog) {
        catalog->~DescriptorCatalog();
        allocator->deallocate(catalog);
    }
}

// Each entry of `types` is used directly as an index into `descriptorTable` and must be in its
// range. The result uses `allocator`, so it can be swapped with a catalog on that same allocator.
konm_ChoiceHeader::DescriptorCatalog konm_ChoiceHeader::makeCatalog(
                                const int                    *types,
                                int                           count,
                                const konm_Descriptor *const *descriptorTable,
                                kyrma::Allocator             *allocator)
{
    DescriptorCatalog catalog(allocator);
    catalog.reserve(count);
    for (int i = 0; i < count; ++i) {
        catalog.push_back(descriptorTable[types[i]]);
    }
    return catalog;
}

// The strategy is turned into its nested form once, here; the move operations copy d_strategy as
// it is. A new header starts with the null flag set.
konm_ChoiceHeader::konm_ChoiceHeader(DescriptorCatalog *catalog, int strategy)
: d_catalog_p(catalog)
, d_selector(-1)
, d_flags(1)
, d_strategy(konm_AllocationStrategy::nestedStrategy(strategy))
{
    std::memset(d_storage, 0, sizeof d_storage);
}

konm_ChoiceHeader::konm_ChoiceHeader(konm_ChoiceHeader &&original) noexcept
: d_catalog_p(original.d_catalog_p)
, d_selector(-1)
, d_flags(1)
, d_strategy(original.d_strategy)
{
    std::memset(d_storage, 0, sizeof d_storage);
    takeSelection(original);
}

konm_ChoiceHeader &konm_ChoiceHeader::operator=(
                                          konm_ChoiceHeader &&rhs) noexcept
{
    if (this != &rhs) {
        // The old selection must be dropped while d_catalog_p still points to the catalog it was
        // made from.
        reset();
        d_catalog_p = rhs.d_catalog_p;
        d_strategy  = rhs.d_strategy;
        takeSelection(rhs);
    }
    return *this;
}

konm_ChoiceHeader::~konm_ChoiceHeader()
{
    if (d_selector >= 0) {
        reset();
    }
}

// Expects this header to have no live selection, because d_storage is overwritten. Both callers
// have copied the catalog pointer from `other`, so a block taken over here is later freed through
// the allocator it came from.
void konm_ChoiceHeader::takeSelection(konm_ChoiceHeader &other) noexcept
{
    d_selector = other.d_selector;
    d_flags    = other.d_flags;
    if (d_selector >= 0) {
        const konm_Descriptor *descriptor = other.selectionDescriptor();
        if (isAllocated(descriptor)) {
            std::memcpy(d_storage, other.d_storage, sizeof(void *));
        }
        else {
            // The move leaves the source bytes raw, so `other` must lose its selector below or its
            // destructor would destroy the value again.
            descriptor->move(d_storage, other.d_storage);
        }
    }
    other.d_selector = -1;
    other.d_flags   |= 1;
    std::memset(other.d_storage, 0, sizeof(void *));
}

// An existing selection is from now on read through the new catalog, which must therefore have the
// same descriptor at d_selector and the same allocator.
void konm_ChoiceHeader::setCatalog(DescriptorCatalog *catalog)
{
    d_catalog_p = catalog;
}

// A value of exactly k_SELECTION_SIZE bytes still fits inline.
bool konm_ChoiceHeader::isAllocated(const konm_Descriptor *descriptor)
{
    return descriptor->size() > k_SELECTION_SIZE;
}

kyrma::Allocator *konm_ChoiceHeader::allocator() const
{
    std::pmr::memory_resource *resource =
                                    d_catalog_p->get_allocator().resource();
    // The cast relies on the catalog having been built on a kyrma::Allocator, as newCatalog does.
    KYRS_ASSERT(dynamic_cast<kyrma::Allocator *>(resource));
    return static_cast<kyrma::Allocator *>(resource);
}

const konm_Descriptor *konm_ChoiceHeader::selectionDescriptor() const
{
    // The void descriptor stands in for no selection, so callers can use the result without a null
    // check.
    return d_selector >= 0 ? (*d_catalog_p)[d_selector]
                           : konm_Descriptor::voidDescriptor();
}

int konm_ChoiceHeader::selectionType() const
{
    return selectionDescriptor()->type();
}

void *konm_ChoiceHeader::selection()
{
    if (d_selector < 0) {
        return nullptr;
    }
    if (isAllocated(selectionDescriptor())) {
        void *value;
        std::memcpy(&value, d_storage, sizeof value);
        return value;
    }
    return d_storage;
}

const void *konm_ChoiceHeader::selection() const
{
    return const_cast<konm_ChoiceHeader *>(this)->selection();
}

void konm_ChoiceHeader::reset()
{
    if (d_selector >= 0) {
        // Descriptor and address are fetched first, as both depend on d_selector, which is cleared
        // below.
        const konm_Descriptor *descriptor = selectionDescriptor();
        void                  *value      = selection();
        if (konm_AllocationStrategy::runsDestructors(d_strategy)) {
            descriptor->destroy(value);
        }
        // The block is given back even when the strategy skips the value's destructor.
        if (isAllocated(descriptor)) {
            allocator()->deallocate(value);
        }
    }
    d_selector = -1;
    std::memset(d_storage, 0, sizeof(void *));
    // Only the null bit is set; the other flag bits survive a reset.
    d_flags |= 1;
}

void *konm_ChoiceHeader::makeSelection(int index)
{
    if (index < 0) {
        reset();
        return nullptr;
    }
    const konm_Descriptor *descriptor = (*d_catalog_p)[index];
    // Descriptors are compared, not indexes. In a catalog of INT, STRING, INT, going from selector
    // 0 to 2 keeps the value's place, makes the value unset and changes only the selector.
    if (descriptor == selectionDescriptor()) {
        if (d_selector >= 0) {
            descriptor->makeUnset(selection());
        }
        d_selector = index;
        d_flags   |= 1;
        return selection();
    }

    kyrma::Allocator *alloc = allocator();
    if (isAllocated(descriptor)) {
        // The guard returns the block if unsetConstruct throws; the old selection has not been
        // touched by then.
        BlockGuard block = {alloc, alloc->allocate(descriptor->size())};
        descriptor->unsetConstruct(block.d_block_p, d_strategy, alloc);
        void *value = block.d_block_p;
        block.d_block_p = nullptr;
        // reset comes before the copy into d_storage, because it frees the old value and zeroes
        // the bytes that will hold the new address.
        reset();
        std::memcpy(d_storage, &value, sizeof value);
    }
    else {
        // Build first, so that a failure keeps the old selection.
        alignas(8) unsigned char temporary[k_SELECTION_SIZE];
        descriptor->unsetConstruct(temporary, d_strategy, alloc);
        reset();
        // The move ends the value's life in `temporary`, so nothing is destroyed there.
        descriptor->move(d_storage, temporary);
    }
    d_selector = index;
    d_flags   |= 1;
    return selection();
}

// `value` must be of the type that the catalog has at `index`; it is not read when `index` is
// negative.
void *konm_ChoiceHeader::makeSelection(int index, const void *value)
{
    if (index < 0) {
        reset();
        return nullptr;
    }
    const konm_Descriptor *descriptor = (*d_catalog_p)[index];
    if (descriptor == selectionDescriptor()) {
        descriptor->assign(selection(), value);
    }
    else {
        kyrma::Allocator *alloc = allocator();
        if (isAllocated(descriptor)) {
            BlockGuard block = {alloc, alloc->allocate(descriptor->size())};
            descriptor->copyConstruct(block.d_block_p, value, d_strategy,
                                      alloc);
            void *copy = block.d_block_p;
            block.d_block_p = nullptr;
            reset();   // `value` may have lived here; the copy is made
            std::memcpy(d_storage, &copy, sizeof copy);
        }
        else {
            alignas(8) unsigned char temporary[k_SELECTION_SIZE];
            descriptor->copyConstruct(temporary, value, d_strategy, alloc);
            // As in the branch above, the copy is complete before this drops the old selection, in
            // which `value` may lie.
            reset();
            descriptor->move(d_storage, temporary);
        }
    }
    d_selector = index;
    // Clears bit 0 and keeps the rest, so flags of 3 become 2.
    d_flags   &= ~std::uint32_t(1);
    return selection();
}

konm_ElemRef konm_ChoiceHeader::selectionRef()
{
    // Bit 0 of d_flags serves as the reference's null bit, just as an array item's reference uses
    // a bit of the null-bit words. With no selection the data address is null and the descriptor
    // is the void one.
    return konm_ElemRef(selection(), selectionDescriptor(), &d_flags, 0);
}

konm_ConstElemRef konm_ChoiceHeader::selectionRef() const
{
    return konm_ConstElemRef(selection(), selectionDescriptor(), &d_flags, 0);
}

bool operator==(const konm_ChoiceHeader &lhs, const konm_ChoiceHeader &rhs)
{
    if (lhs.selector() != rhs.selector() || lhs.flags() != rhs.flags()) {
        return false;
    }
    // Headers sharing a catalog skip the comparison by content; two null catalogs count as equal,
    // one null catalog does not.
    if (lhs.catalog() != rhs.catalog()
        && !(lhs.catalog() && rhs.catalog()
             && *lhs.catalog() == *rhs.catalog())) {
        return false;
    }
    // With equal selectors and equal catalogs both sides have the same descriptor, so the left one
    // serves for both values.
    return lhs.selectionDescriptor()->areEqual(lhs.selection(),
                                               rhs.selection());
}
