#ifndef INCLUDED_KONM_CHOICE
#define INCLUDED_KONM_CHOICE

// A choice: at most one value out of a catalog of alternative element
// types fixed at run time (a tagged union), the value of the CHOICE element
// type.  It owns its catalog and a konm_ChoiceHeader over it, which holds
// the selection (see there for storage and nullness).  CHOICE record
// definitions give a choice its catalog (konm_SchemaAggregateUtil).
//
// Memory: the allocation strategy decides the contents allocator (given,
// or a private one deleted with the choice) and whether destructors run;
// the selection is built on the contents allocator.
//
// Requires: selectors are valid catalog positions or -1 (callers check).
// Allocation failures propagate as exceptions with the choice as it was.
//
// Thread safety: none; one thread at a time.
//
//   konm_Choice choice(konm_AllocationStrategy::DIRECT, allocator);
//   int types[] = {konm_ElemType::INT, konm_ElemType::STRING};
//   choice.reset(types, 2, konm_Descriptor::descriptorTable());
//   choice.makeSelection(0);   // an unset, null INT

#include <konm_choiceheader.h>

#include <iosfwd>

namespace kyrma { class Allocator; }

class konm_Choice {
  public:
    typedef konm_ChoiceHeader::DescriptorCatalog DescriptorCatalog;

    // No selection and an empty catalog, with strategy DIRECT.
    explicit konm_Choice(kyrma::Allocator *basicAllocator = nullptr);

    // No selection and an empty catalog, with `strategy`.
    explicit konm_Choice(int strategy,
                         kyrma::Allocator *basicAllocator = nullptr);

    // A copy of `original` (catalog, selection, flags) with strategy
    // DIRECT.
    konm_Choice(const konm_Choice &original,
                kyrma::Allocator  *basicAllocator = nullptr);

    // A copy of `original` with `strategy`.
    konm_Choice(const konm_Choice &original,
                int                strategy,
                kyrma::Allocator  *basicAllocator = nullptr);

    // Drops the selection, frees the catalog (unless strategy bit 1 is
    // set), deletes a private allocator.
    ~konm_Choice();

    // Gives this choice a copy of `rhs` made with its own strategy and
    // allocator (nothing for the same choice).
    konm_Choice &operator=(const konm_Choice &rhs);

    // Relocates the choice at `source` into raw storage at `destination`;
    // the source is raw afterwards.  Never throws.
    static void relocate(konm_Choice *destination, konm_Choice *source);

    // Exchanges contents, strategies and allocators.
    void swap(konm_Choice &other);

    // Drops the selection and makes the catalog the descriptors
    // `descriptorTable[types[i]]` for i in 0 .. count-1.
    void reset(const int                    *types,
               int                           count,
               const konm_Descriptor *const *descriptorTable);

    // Drops the selection and empties the catalog.
    void makeUnset();

    // No selection and an empty catalog.
    bool isUnset() const;

    // See konm_ChoiceHeader.
    void *makeSelection(int index) { return d_header.makeSelection(index); }
    void *makeSelection(int index, const void *value)
    {
        return d_header.makeSelection(index, value);
    }
    int selector() const { return d_header.selector(); }
    void *selection() { return d_header.selection(); }
    const void *selection() const { return d_header.selection(); }
    konm_ElemRef selectionRef() { return d_header.selectionRef(); }
    konm_ConstElemRef selectionRef() const { return d_header.selectionRef(); }
    int numSelections() const { return d_header.numSelections(); }

    konm_ChoiceHeader &header() { return d_header; }
    const konm_ChoiceHeader &header() const { return d_header; }
    const DescriptorCatalog &catalog() const { return *d_header.catalog(); }

    int allocationStrategy() const { return d_allocationStrategy; }
    kyrma::Allocator *allocator() const { return d_givenAllocator_p; }
    kyrma::Allocator *contentsAllocator() const { return d_allocator_p; }

    // Prints the catalog and the selection (see konm_PrintUtil).
    std::ostream &print(std::ostream &stream,
                        int           level          = 0,
                        int           spacesPerLevel = 4) const;

  private:
    struct RelocateTag {};
    konm_Choice(RelocateTag, konm_Choice &source);

    // Makes the contents allocator and the catalog (a copy of `source`'s
    // when given) and selects as `source` does.
    void init(const konm_Choice *source);

    int               d_allocationStrategy;
    kyrma::Allocator *d_allocator_p;         // contents
    kyrma::Allocator *d_givenAllocator_p;
    konm_ChoiceHeader d_header;
};

// Header equality: same selector, catalogs, flags and selected value.
bool operator==(const konm_Choice &lhs, const konm_Choice &rhs);
inline bool operator!=(const konm_Choice &lhs, const konm_Choice &rhs)
{
    return !(lhs == rhs);
}

#endif
