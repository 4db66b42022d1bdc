#ifndef INCLUDED_KONM_ROWDATA
#define INCLUDED_KONM_ROWDATA

// The data of one row: every element of a konm_RowLayout stored at its
// offset in one byte buffer, and one null bit per element (bit i mod 32 of
// word i / 32).  Every element, null or not, is a live value of its type (a
// null element holds the unset value); null is only a bit.  Rows are the
// storage of lists (konm_List, one row owning its layout) and tables
// (konm_Table, many rows sharing one layout); the ROW element type's
// descriptor works on them.
//
// Elements are built with the row's strategy with bit 0 cleared and the
// row's allocator, so that nested values live on the same allocator; with
// strategy bit 1 set no element destructor runs.  The buffers grow by
// doubling; growing relocates every live element through its descriptor.
//
// Requires: the layout outlives the row; the layout changes only in the
// ways each insertion method states; indexes are valid (callers check).
// Allocation failures propagate as exceptions with the row as it was.
//
// Thread safety: none; one thread at a time.
//
//   konm_RowLayout layout(a);  layout.append(intDescriptor);
//   konm_RowData   row(&layout, konm_AllocationStrategy::DIRECT, a);
//   *static_cast<int *>(row.elemRef(0).makeNonNull()) = 5;

#include <konm_elemref.h>
#include <konm_rowlayout.h>

#include <cstdint>
#include <iosfwd>

namespace kyrma { class Allocator; }


class konm_RowData {
  public:
    // A row of `layout` whose elements are all unset and null.  With a
    // non-null `buffers` (table rows), the data and null bits live in the
    // `inPlaceBufferSize(*layout)` bytes at `buffers` (8-aligned, owned by
    // the caller) and the row never grows; otherwise they are allocated.
    konm_RowData(const konm_RowLayout *layout,
                 int                   strategy,
                 void                 *buffers,
                 kyrma::Allocator     *basicAllocator = nullptr);

    // Same with allocated buffers.
    konm_RowData(const konm_RowLayout *layout,
                 int                   strategy,
                 kyrma::Allocator     *basicAllocator = nullptr);

    // A row of `layout` whose elements are copies of those of `source`
    // (whose layout has the same types, offsets may differ), null bits
    // copied.  `buffers` as above.
    konm_RowData(const konm_RowLayout *layout,
                 const konm_RowData   &source,
                 int                   strategy,
                 void                 *buffers,
                 kyrma::Allocator     *basicAllocator = nullptr);

    konm_RowData(const konm_RowLayout *layout,
                 const konm_RowData   &source,
                 int                   strategy,
                 kyrma::Allocator     *basicAllocator = nullptr);

    konm_RowData(const konm_RowData &) = delete;
    konm_RowData &operator=(const konm_RowData &) = delete;

    // Destroys every element unless strategy bit 1 is set, and frees the
    // buffers it allocated.
    ~konm_RowData();

    // The bytes a row of `layout` needs for in-place buffers.
    static int inPlaceBufferSize(const konm_RowLayout &layout);

    // Makes the buffers big enough for `elementCount` elements and
    // `totalSize` data bytes (doubling).  Every element of the layout must
    // be live.
    void reserve(int elementCount, int totalSize);

    // After the layout gained an entry at `index`: copy-constructs the new
    // element from `value` (which may lie inside this row) and makes it
    // not null.  Returns its address.
    void *insertElement(int index, const void *value);

    // After the layout gained an entry at `index`: opens a slot for it
    // (not null) without constructing anything, for the caller to relocate
    // a value into.  Returns its address.
    void *insertElementRaw(int index);

    // After the layout gained an entry at `index`: constructs the unset
    // value there, null.  Returns its address.
    void *insertNullElement(int index);

    // After `count` entries were prepended to the layout: constructs them
    // unset and null.
    void insertNullElements(int count);

    // Makes every element unset and null.
    void makeAllNull();

    // Destroys elements 0 .. count-1 (unless strategy bit 1 is set) and
    // moves the null bits of the rest down by `count`; the caller then
    // removes their layout entries.
    void removeFront(int count);

    // Destroys every element (whatever the strategy); the caller empties
    // the layout.
    void destroyElements();

    // A reference to element `index`; inline, as `elementData`.
    konm_ElemRef elemRef(int index)
    {
        return konm_ElemRef(d_data_p + d_layout_p->offset(index),
                            d_layout_p->descriptor(index),
                            d_nullBits_p + index / 32,
                            index % 32);
    }
    konm_ConstElemRef elemRef(int index) const
    {
        return konm_ConstElemRef(d_data_p + d_layout_p->offset(index),
                                 d_layout_p->descriptor(index),
                                 d_nullBits_p + index / 32,
                                 index % 32);
    }

    // The storage of element `index`; inline, as `length`: the codecs
    // ask for them for every member they visit.
    void *elementData(int index)
    {
        return d_data_p + d_layout_p->offset(index);
    }
    const void *elementData(int index) const
    {
        return d_data_p + d_layout_p->offset(index);
    }

    bool isNull(int index) const;

    // The number of elements (the layout's length).
    int length() const { return d_layout_p->length(); }

    const konm_RowLayout *layout() const { return d_layout_p; }
    const std::uint32_t *nullBits() const { return d_nullBits_p; }
    std::uint32_t *nullBits() { return d_nullBits_p; }
    int allocationStrategy() const { return d_allocationStrategy; }
    kyrma::Allocator *allocator() const { return d_allocator_p; }
    int dataCapacity() const { return d_dataCapacity; }
    int nullBitsCapacity() const { return d_nullBitsCapacity; }

    // True with no elements or when every element is null.
    bool isUnset() const;

    // Prints the row with type names: '{ INT 5 STRING x }' on one line.
    std::ostream &print(std::ostream &stream,
                        int           level          = 0,
                        int           spacesPerLevel = 4) const;

  private:
    // Allocates buffers of the given sizes (zeroed) and constructs the
    // elements, unset or copied from `source`; rolls back on failure.
    void init(void *buffers, const konm_RowData *source);

    // Moves to buffers big enough for `elementCount` and `totalSize`,
    // relocating every element except those in [skipBegin, skipEnd), which
    // are not live yet.
    void grow(int elementCount, int totalSize, int skipBegin, int skipEnd);

    // The strategy given to the elements.
    int elementStrategy() const;

    bool ownsBuffers() const { return !d_inPlace; }

    const konm_RowLayout *d_layout_p;
    char                 *d_data_p;
    std::uint32_t        *d_nullBits_p;
    int                   d_dataCapacity;       // bytes
    int                   d_nullBitsCapacity;   // bytes
    int                   d_allocationStrategy;
    bool                  d_inPlace;
    kyrma::Allocator     *d_allocator_p;
};

// Same layout types, equal first n null bits and every element (null or
// not) equal through its descriptor.
bool operator==(const konm_RowData &lhs, const konm_RowData &rhs);

#endif
