#ifndef INCLUDED_KONM_LIST
#define INCLUDED_KONM_LIST

// A list: a heterogeneous sequence of nullable elements of any element
// type, one konm_RowData that owns its konm_RowLayout.  It is the LIST
// element type's value; command-line option values, log-record user fields
// and the schema-driven aggregates are lists.  Elements are inserted
// anywhere (appending is insertion at the length) and all removed at once.
// A new or copied list has a compacted layout; insertion places each new
// element at the end of the data buffer.
//
// Memory: the allocation strategy (konm_AllocationStrategy) decides the
// contents allocator (the given one, or a private multipool or sequential
// allocator created on it and deleted with the list) and whether element
// destructors run.  Nested values share the contents allocator.
//
// Requires: valid indexes (callers check); with DIRECT_NO_DESTROY a given
// allocator whose owner releases its memory at once.  Allocation failures
// propagate as exceptions with the list as it was.
//
// Thread safety: none; a list, its elements and references to them are
// used by one thread at a time.
//
//   konm_List list(konm_AllocationStrategy::DIRECT, allocator);
//   int five = 5;
//   list.appendElement(&five,
//                      konm_Descriptor::forType(konm_ElemType::INT));

#include <konm_elemref.h>

#include <iosfwd>

namespace kyrma { class Allocator; }

struct konm_Descriptor;
class konm_RowData;
class konm_RowLayout;

class konm_List {
  public:
    // An empty list with strategy DIRECT.
    explicit konm_List(kyrma::Allocator *basicAllocator = nullptr);

    // An empty list with `strategy` (0 .. 3).
    explicit konm_List(int               strategy,
                       kyrma::Allocator *basicAllocator = nullptr);

    // A copy of `original` with strategy DIRECT.
    konm_List(const konm_List &original,
              kyrma::Allocator *basicAllocator = nullptr);

    // A copy of `original` with `strategy`; the layout is compacted.
    konm_List(const konm_List &original,
              int              strategy,
              kyrma::Allocator *basicAllocator = nullptr);

    // Destroys the elements (unless strategy bit 1 is set) and frees the
    // contents; then deletes a private allocator.
    ~konm_List();

    // Gives this list a copy of `rhs` made with this list's strategy and
    // allocator (nothing for the same list); `rhs` may be an element of
    // this list.
    konm_List &operator=(const konm_List &rhs);

    // Relocates the list at `source` into raw storage at `destination`;
    // the source is raw afterwards.  Never throws.
    static void relocate(konm_List *destination, konm_List *source);

    // Exchanges the contents, strategies and allocators of the lists.
    void swap(konm_List &other);

    // Inserts at `index` (0 .. length()) a copy of `value`, of the type of
    // `descriptor`, not null; `value` may be an element of this list, or
    // this list itself (then see insertList).  Returns the new element.
    void *insertElement(int                    index,
                        const void            *value,
                        const konm_Descriptor *descriptor);

    // Inserts at `index` the unset value of `descriptor`'s type, null.
    // Returns the new element.
    void *insertNullElement(int index, const konm_Descriptor *descriptor);

    // Inserts at `index` a LIST element holding a copy of `source` as it
    // was before the call (`source` may be this list).
    void insertList(int index, const konm_List &source);

    // Insertion at the end.
    void *appendElement(const void *value, const konm_Descriptor *descriptor)
    {
        return insertElement(length(), value, descriptor);
    }
    void *appendNullElement(const konm_Descriptor *descriptor)
    {
        return insertNullElement(length(), descriptor);
    }

    // Removes every element (destroyed unless strategy bit 1 is set); the
    // layout becomes empty.
    void removeAll();

    // The number of elements.
    int length() const;

    // A reference to element `index`.
    konm_ElemRef elemRef(int index);
    konm_ConstElemRef elemRef(int index) const;

    const konm_RowData &row() const { return *d_row_p; }
    konm_RowData &row() { return *d_row_p; }
    const konm_RowLayout &layout() const { return *d_layout_p; }

    int allocationStrategy() const { return d_allocationStrategy; }

    // The allocator given at construction (the default one for null).
    kyrma::Allocator *allocator() const { return d_givenAllocator_p; }

    // The allocator of the contents.
    kyrma::Allocator *contentsAllocator() const { return d_allocator_p; }

    // Whether the list has no elements.
    bool isUnset() const { return length() == 0; }

    // Prints the elements with their type names: '{ INT 5 STRING x }' on
    // one line.
    std::ostream &print(std::ostream &stream,
                        int           level          = 0,
                        int           spacesPerLevel = 4) const;

  private:
    struct RelocateTag {};

    // Takes the members of `source` as they are.
    konm_List(RelocateTag, const konm_List &source);

    // Builds the contents: an empty layout, or a compacted copy of
    // `source`'s, and the row.
    void init(const konm_List *source);

    // Frees the layout and row as the strategy says, then the private
    // allocator.
    void destroyContents();

    int               d_allocationStrategy;
    kyrma::Allocator *d_allocator_p;        // contents
    kyrma::Allocator *d_givenAllocator_p;
    konm_RowLayout   *d_layout_p;
    konm_RowData     *d_row_p;
};

// Same element types, null bits and values (offsets do not matter).
bool operator==(const konm_List &lhs, const konm_List &rhs);
inline bool operator!=(const konm_List &lhs, const konm_List &rhs)
{
    return !(lhs == rhs);
}

#endif
