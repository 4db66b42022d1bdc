#ifndef INCLUDED_KONM_CHOICEARRAY
#define INCLUDED_KONM_CHOICEARRAY

// A choice array: a sequence of choice items (konm_ChoiceHeader) that share
// one catalog of alternative element types, each item individually
// nullable (bit i mod 32 of word i / 32 of the null bits); the value of the
// CHOICE_ARRAY element type.  Items are inserted as null items with no
// selection and removed anywhere; the null bits shift with them.  An item
// that is null has no selection worth reading.
//
// Memory: the allocation strategy decides the contents allocator (given,
// or a private one deleted with the array) and whether destructors run;
// the catalog, the items and their selections live on the contents
// allocator, the null bits on the given allocator.
//
// Requires: valid indexes and counts (callers check).  Allocation failures
// propagate as exceptions with the array as it was.
//
// Thread safety: none; one thread at a time.
//
//   konm_ChoiceArray items(allocator);
//   int types[] = {konm_ElemType::INT};
//   items.reset(types, 1, konm_Descriptor::descriptorTable());
//   items.insertNullItems(0, 2);
//   items.makeNonNull(1)->makeSelection(0);

#include <konm_choiceheader.h>

#include <cstdint>
#include <iosfwd>
#include <memory_resource>
#include <vector>

namespace kyrma { class Allocator; }

class konm_ChoiceArray {
  public:
    typedef konm_ChoiceHeader::DescriptorCatalog DescriptorCatalog;

    // No items and an empty catalog, with strategy DIRECT.
    explicit konm_ChoiceArray(kyrma::Allocator *basicAllocator = nullptr);

    // No items and an empty catalog, with `strategy`.
    explicit konm_ChoiceArray(int strategy,
                              kyrma::Allocator *basicAllocator = nullptr);

    // A copy of `original` with strategy DIRECT.
    konm_ChoiceArray(const konm_ChoiceArray &original,
                     kyrma::Allocator       *basicAllocator = nullptr);

    // A copy of `original` with `strategy`.
    konm_ChoiceArray(const konm_ChoiceArray &original,
                     int                     strategy,
                     kyrma::Allocator       *basicAllocator = nullptr);

    // Drops every item, frees the items and null bits, the catalog (unless
    // strategy bit 1 is set) and a private allocator.
    ~konm_ChoiceArray();

    // Gives this array a copy of `rhs` made with its own strategy and
    // allocator (nothing for the same array).
    konm_ChoiceArray &operator=(const konm_ChoiceArray &rhs);

    // Relocates the array at `source` into raw storage at `destination`;
    // the source is raw afterwards.  Never throws.
    static void relocate(konm_ChoiceArray *destination,
                         konm_ChoiceArray *source);

    // Exchanges contents, strategies and allocators.
    void swap(konm_ChoiceArray &other);

    // Removes every item (null bits: one zero word) and makes the catalog
    // `descriptorTable[types[i]]` for i in 0 .. count-1.
    void reset(const int                    *types,
               int                           count,
               const konm_Descriptor *const *descriptorTable);

    // Removes every item and empties the catalog.
    void removeAll();

    // Inserts `count` null items with no selection at `index`.
    void insertNullItems(int index, int count);

    // Removes `count` items from `index`.
    void removeItems(int index, int count);

    // Drops item `index`'s selection and makes it null.
    void makeNull(int index);

    // Makes item `index` not null and returns its header.
    konm_ChoiceHeader *makeNonNull(int index);

    // {item header, CHOICE_ARRAY_ITEM descriptor, its null-bit word, bit}.
    konm_ElemRef itemRef(int index);
    konm_ConstElemRef itemRef(int index) const;

    int length() const { return int(d_items.size()); }
    const konm_ChoiceHeader &item(int index) const { return d_items[index]; }
    konm_ChoiceHeader &item(int index) { return d_items[index]; }
    bool isNull(int index) const;
    const std::uint32_t *nullBits() const { return d_nullBits.data(); }
    int numNullBitWords() const { return int(d_nullBits.size()); }
    const DescriptorCatalog &catalog() const { return *d_catalog_p; }
    int numSelections() const { return int(d_catalog_p->size()); }

    // No items and an empty catalog.
    bool isUnset() const;

    int allocationStrategy() const { return d_allocationStrategy; }
    kyrma::Allocator *allocator() const { return d_givenAllocator_p; }
    kyrma::Allocator *contentsAllocator() const { return d_allocator_p; }

    // Prints the catalog and the items (see konm_PrintUtil).
    std::ostream &print(std::ostream &stream,
                        int           level          = 0,
                        int           spacesPerLevel = 4) const;

  private:
    struct RelocateTag {};
    konm_ChoiceArray(RelocateTag, konm_ChoiceArray &source);

    // The members for `strategy` and `basicAllocator`, then `init` with
    // `source`: what every other constructor does.
    struct InitTag {};
    konm_ChoiceArray(InitTag,
                     const konm_ChoiceArray *source,
                     int                     strategy,
                     kyrma::Allocator       *basicAllocator);

    // Makes the catalog and, for a copy, the items of `source`.
    void init(const konm_ChoiceArray *source);

    // Drops every item and frees their storage.
    void releaseItems();

    int                                  d_allocationStrategy;
    kyrma::Allocator                    *d_allocator_p;     // contents
    kyrma::Allocator                    *d_givenAllocator_p;
    DescriptorCatalog                   *d_catalog_p;
    int                                  d_itemStrategy;
    std::pmr::vector<konm_ChoiceHeader>  d_items;
    std::pmr::vector<std::uint32_t>      d_nullBits;
};

// Equal items pairwise, equal null bits over the items, equal catalogs.
bool operator==(const konm_ChoiceArray &lhs, const konm_ChoiceArray &rhs);
inline bool operator!=(const konm_ChoiceArray &lhs,
                       const konm_ChoiceArray &rhs)
{
    return !(lhs == rhs);
}

#endif
