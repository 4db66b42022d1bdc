#ifndef INCLUDED_KONM_CHOICEHEADER
#define INCLUDED_KONM_CHOICEHEADER

// The building block of choices and choice arrays: at most one selected
// value out of a catalog of alternative element types (a vector of
// descriptors owned by the enclosing konm_Choice or konm_ChoiceArray; the
// position in the catalog is the selector).  It is also the value of the
// internal CHOICE_ARRAY_ITEM element type.
//
// A selected value that fits `k_SELECTION_SIZE` bytes (every scalar, every
// array and a LIST) lives inline in the header; a TABLE, CHOICE or
// CHOICE_ARRAY is allocated from the catalog's allocator and the storage
// holds its address.  The flags word's bit 0 marks the selection null; a
// header with no selection has selector -1, bit 0 set and a zero storage
// word.  Values are built with the header's strategy (the enclosing
// container's, bit 0 cleared); under strategy bit 1 they are not
// destroyed, though separately allocated blocks are always freed.
//
// Requires: the catalog outlives every selection made from it, and its
// memory resource is a kyrma::Allocator (the one nested values use; the
// choices and choice arrays make theirs so); selector
// values are valid catalog positions or -1 (callers check).  A selection
// that fails to build (an allocation failure, which propagates) leaves the
// previous selection in place.
//
// Thread safety: none; one thread at a time.
//
//   konm_ChoiceHeader::DescriptorCatalog catalog({intDescriptor}, a);
//   konm_ChoiceHeader header(&catalog, konm_AllocationStrategy::DIRECT);
//   int five = 5;  header.makeSelection(0, &five);   // INT 5, not null

#include <konm_elemref.h>
#include <konm_list.h>

#include <algorithm>
#include <cstdint>
#include <iosfwd>
#include <memory_resource>
#include <string>
#include <vector>

namespace kyrma { class Allocator; }

struct konm_Descriptor;

class konm_ChoiceHeader {
  public:
    typedef std::pmr::vector<const konm_Descriptor *> DescriptorCatalog;

    // The inline room: enough for every scalar, array and LIST value.
    static constexpr int k_SELECTION_SIZE =
        std::max({int(sizeof(std::pmr::string)),
                  int(sizeof(std::pmr::vector<char>)),
                  int(sizeof(konm_List)),
                  32});

    // A new catalog on `allocator`: a copy of `*source`, or empty when
    // `source` is null; `deleteCatalog` frees it.  An allocation failure
    // propagates with nothing left allocated.
    static DescriptorCatalog *newCatalog(kyrma::Allocator        *allocator,
                                         const DescriptorCatalog *source);

    // Destroys `catalog`, made by `newCatalog` on `allocator`, and frees
    // its memory; null is ignored.
    static void deleteCatalog(kyrma::Allocator  *allocator,
                              DescriptorCatalog *catalog);

    // The catalog of the descriptors `descriptorTable[types[i]]` for i in
    // 0 .. count-1, on `allocator`.
    static DescriptorCatalog makeCatalog(
                                const int                    *types,
                                int                           count,
                                const konm_Descriptor *const *descriptorTable,
                                kyrma::Allocator             *allocator);

    // No selection (selector -1, flags 1) over `catalog` (may be null until
    // `setCatalog`), building values with `strategy` (bit 0 is cleared).
    konm_ChoiceHeader(DescriptorCatalog *catalog, int strategy);

    // Relocates the selection of `original`, which is left with none.
    konm_ChoiceHeader(konm_ChoiceHeader &&original) noexcept;

    // Drops this selection, then relocates that of `rhs`, which is left
    // with none.
    konm_ChoiceHeader &operator=(konm_ChoiceHeader &&rhs) noexcept;

    konm_ChoiceHeader(const konm_ChoiceHeader &) = delete;
    konm_ChoiceHeader &operator=(const konm_ChoiceHeader &) = delete;

    // Drops the selection.
    ~konm_ChoiceHeader();

    // Points the header at `catalog`; requires no selection.
    void setCatalog(DescriptorCatalog *catalog);

    // Selects alternative `index` with its unset value, marked null, and
    // returns the value; -1 drops the selection and returns null.
    // Selecting the alternative type already selected (same descriptor)
    // keeps the storage and makes the value unset.
    void *makeSelection(int index);

    // Selects alternative `index` with a copy of `value` (of that type;
    // it may lie inside the current selection), not null, and returns the
    // value; -1 drops the selection and returns null.  With the same
    // descriptor as the current selection the value is assigned in place.
    void *makeSelection(int index, const void *value);

    // Drops the selection: selector -1, flags bit 0 set.
    void reset();

    // The selected value, or null when nothing is selected.
    void *selection();
    const void *selection() const;

    // The descriptor of the selection; VOID when nothing is selected.
    const konm_Descriptor *selectionDescriptor() const;

    // The selected type, VOID (-1) when nothing is selected.
    int selectionType() const;

    int selector() const { return d_selector; }
    bool isSelectionNull() const { return d_flags & 1; }

    // The flags word (bit 0: the selection is null).
    int flags() const { return int(d_flags); }
    void setFlags(int flags) { d_flags = std::uint32_t(flags); }

    // {selection (null when none), its descriptor (VOID when none), the
    // flags word, bit 0}.
    konm_ElemRef selectionRef();
    konm_ConstElemRef selectionRef() const;

    const DescriptorCatalog *catalog() const { return d_catalog_p; }
    DescriptorCatalog *catalog() { return d_catalog_p; }
    int numSelections() const { return int(d_catalog_p->size()); }
    int strategy() const { return d_strategy; }

    // The allocator of the catalog, which nested values use.
    kyrma::Allocator *allocator() const;

    // Prints '{ INT 5 }', '{ VOID NULL }' ... (see konm_PrintUtil).
    std::ostream &print(std::ostream &stream,
                        int           level          = 0,
                        int           spacesPerLevel = 4) const;

  private:
    // Whether values of `descriptor` live outside the header.
    static bool isAllocated(const konm_Descriptor *descriptor);

    // Takes the selection of `other` (this has none).
    void takeSelection(konm_ChoiceHeader &other) noexcept;

    DescriptorCatalog *d_catalog_p;
    int                d_selector;
    std::uint32_t      d_flags;
    int                d_strategy;
    alignas(8) unsigned char d_storage[k_SELECTION_SIZE];
};

// Same selector, catalogs of the same descriptors, equal flags words and
// equal selected values.
bool operator==(const konm_ChoiceHeader &lhs, const konm_ChoiceHeader &rhs);
inline bool operator!=(const konm_ChoiceHeader &lhs,
                       const konm_ChoiceHeader &rhs)
{
    return !(lhs == rhs);
}

#endif
