/*
 * Manages the life of a tagged union whose alternatives are set at run time. The contents
 * allocator is made first, the catalog is built on it, and the selection comes last; teardown goes
 * the other way. Copying and plain construction share `init`, while relocation takes over the
 * source's pointers. Assignment and `reset` build the new state aside before touching the old one.
 */
#include <konm_choice.h>

#include <konm_allocationstrategy.h>
#include <konm_descriptor.h>
#include <konm_printutil.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <new>
#include <utility>

namespace {

typedef konm_ChoiceHeader::DescriptorCatalog DescriptorCatalog;

}  // namespace

konm_Choice::konm_Choice(kyrma::Allocator *basicAllocator)
: konm_Choice(konm_AllocationStrategy::DIRECT, basicAllocator)
{
}

// The header starts without a catalog, because the contents allocator it is built on does not
// exist until `init` runs.
konm_Choice::konm_Choice(int strategy, kyrma::Allocator *basicAllocator)
: d_allocationStrategy(strategy)
, d_allocator_p(nullptr)
, d_givenAllocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_header(nullptr, strategy)
{
    init(nullptr);
}

konm_Choice::konm_Choice(const konm_Choice &original,
                         kyrma::Allocator  *basicAllocator)
: konm_Choice(original, konm_AllocationStrategy::DIRECT, basicAllocator)
{
}

// Strategy and allocator come from the arguments, not from `original`, so a copy may manage its
// memory differently from its source.
konm_Choice::konm_Choice(const konm_Choice &original,
                         int                strategy,
                         kyrma::Allocator  *basicAllocator)
: d_allocationStrategy(strategy)
, d_allocator_p(nullptr)
, d_givenAllocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_header(nullptr, strategy)
{
    init(&original);
}

// Allocates nothing. The source keeps its allocator pointers, so both objects name the same
// private allocator and only one of them may be destroyed.
konm_Choice::konm_Choice(RelocateTag, konm_Choice &source)
: d_allocationStrategy(source.d_allocationStrategy)
, d_allocator_p(source.d_allocator_p)
, d_givenAllocator_p(source.d_givenAllocator_p)
, d_header(std::move(source.d_header))
{
}

void konm_Choice::init(const konm_Choice *source)
{
    // Stands outside the try block: if it throws, there is nothing to undo yet.
    d_allocator_p = konm_AllocationStrategy::allocatorFor(d_allocationStrategy,
                                                          d_givenAllocator_p);
    DescriptorCatalog *catalog = nullptr;
    try {
        catalog = konm_ChoiceHeader::newCatalog(
                       d_allocator_p,
                       source ? source->d_header.catalog() : nullptr);
        d_header.setCatalog(catalog);
        if (source) {
            // The catalog must be in place first, since the selector is a position in it. A source
            // without a selection passes its negative selector on.
            d_header.makeSelection(source->d_header.selector(),
                                   source->d_header.selection());
            d_header.setFlags(source->d_header.flags());
        }
    }
    catch (...) {
        // The constructor has not finished, so the destructor will not run and everything is
        // undone here, each part before the one it lives on. `catalog` is still null when
        // `newCatalog` itself threw.
        d_header.reset();
        konm_ChoiceHeader::deleteCatalog(d_allocator_p, catalog);
        konm_AllocationStrategy::deleteAllocator(d_allocationStrategy,
                                                 d_allocator_p,
                                                 d_givenAllocator_p);
        throw;
    }
}

konm_Choice::~konm_Choice()
{
    d_header.reset();
    // `reset` drops the selection but keeps the catalog pointer, which is still needed here. With
    // bit 1 set the catalog is not freed singly: its memory goes with the private allocator, or
    // with whoever owns the given one.
    if (konm_AllocationStrategy::runsDestructors(d_allocationStrategy)) {
        konm_ChoiceHeader::deleteCatalog(d_allocator_p, d_header.catalog());
    }
    konm_AllocationStrategy::deleteAllocator(d_allocationStrategy,
                                             d_allocator_p,
                                             d_givenAllocator_p);
}

konm_Choice &konm_Choice::operator=(const konm_Choice &rhs)
{
    // Copy first, then swap: `rhs` may live inside this choice's
    // selection, and a failure leaves this choice as it was.
    if (this != &rhs) {
        // Built with this choice's own strategy and given allocator, so the swap leaves both as
        // they were; the old contents are destroyed with `copy`.
        konm_Choice copy(rhs, d_allocationStrategy, d_givenAllocator_p);
        swap(copy);
    }
    return *this;
}

void konm_Choice::relocate(konm_Choice *destination, konm_Choice *source)
{
    // The source's header is left with no selection; its lifetime ends
    // here without a destructor, which would free what moved away.
    new (destination) konm_Choice(RelocateTag(), *source);
}

// Each header travels together with the allocator its contents were built on, so choices of
// different strategies can be exchanged without copying elements.
void konm_Choice::swap(konm_Choice &other)
{
    std::swap(d_allocationStrategy, other.d_allocationStrategy);
    std::swap(d_allocator_p, other.d_allocator_p);
    std::swap(d_givenAllocator_p, other.d_givenAllocator_p);
    konm_ChoiceHeader temporary(std::move(d_header));
    d_header       = std::move(other.d_header);
    other.d_header = std::move(temporary);
}

void konm_Choice::reset(const int                    *types,
                        int                           count,
                        const konm_Descriptor *const *descriptorTable)
{
    // The step that can fail comes before the selection is dropped, so an exception leaves the
    // choice unchanged. The old catalog entries end up in the local and go with it.
    DescriptorCatalog catalog = konm_ChoiceHeader::makeCatalog(
                                 types, count, descriptorTable, d_allocator_p);
    d_header.reset();
    d_header.catalog()->swap(catalog);
}

void konm_Choice::makeUnset()
{
    // The selection goes before the catalog entry that its selector refers to.
    d_header.reset();
    d_header.catalog()->clear();
}

bool konm_Choice::isUnset() const
{
    // Having nothing selected is not enough: after `reset` with two types the selector is negative
    // but the catalog has two entries, so this is false.
    return d_header.selector() < 0 && d_header.catalog()->empty();
}

std::ostream &konm_Choice::print(std::ostream &stream,
                                 int           level,
                                 int           spacesPerLevel) const
{
    return konm_PrintUtil::printChoice(stream, *this, level, spacesPerLevel);
}

bool operator==(const konm_Choice &lhs, const konm_Choice &rhs)
{
    // Strategies and allocators take no part, so a POOLED choice can equal a DIRECT one.
    return lhs.header() == rhs.header();
}
