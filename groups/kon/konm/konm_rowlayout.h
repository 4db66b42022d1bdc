#ifndef INCLUDED_KONM_ROWLAYOUT
#define INCLUDED_KONM_ROWLAYOUT

// The layout of a row: one {descriptor, offset} entry per element (the
// entry's position is the element index) and the total number of bytes a
// row's data buffer needs.  `append` and `insert` place the new element at
// the end of the buffer (the running total rounded up to its alignment), so
// a layout that grew by insertion has offsets in creation order, not index
// order; `compact` (and `reset`, which ends with it) reorders the offsets by
// alignment, 8 first, then 4, 2 and 1, index order within each, which
// leaves no padding.
//
// Requires: descriptors from konm_Descriptor (sizes are multiples of their
// alignments); indexes inside the layout.
//
// Thread safety: none; the owner's thread only.
//
//   konm_RowLayout layout(allocator);
//   int types[] = {konm_ElemType::CHAR, konm_ElemType::DOUBLE};
//   layout.reset(types, 2, konm_Descriptor::descriptorTable());
//   assert(layout.offset(1) == 0);   // the DOUBLE comes first

#include <memory_resource>
#include <vector>

namespace kyrma { class Allocator; }

struct konm_Descriptor;

class konm_RowLayout {
  public:
    struct Entry {
        const konm_Descriptor *d_descriptor_p;
        int                    d_offset;
    };

    // An empty layout on `basicAllocator` (null: the default allocator).
    explicit konm_RowLayout(kyrma::Allocator *basicAllocator = nullptr);

    // A copy of `original` (entries and total size unchanged).
    konm_RowLayout(const konm_RowLayout &original,
                   kyrma::Allocator     *basicAllocator = nullptr);

    konm_RowLayout &operator=(const konm_RowLayout &) = delete;

    // Adds `descriptor` as the last element, placed at the running total
    // size rounded up to its alignment.
    void append(const konm_Descriptor *descriptor);

    // Adds `descriptor` at `index` (0 .. length()), placed as `append`
    // places it; later entries shift up and keep their offsets.
    void insert(int index, const konm_Descriptor *descriptor);

    // Adds the descriptors of `types[0 .. count-1]` (looked up as
    // `descriptorTable[types[i]]`) before the existing entries; their
    // offsets continue from the current total size.
    void prepend(const int                     *types,
                 int                            count,
                 const konm_Descriptor *const  *descriptorTable);

    // Removes entry `index` and sets the total size to `totalSize`: undoes
    // an `insert` whose row insertion failed.
    void undoInsert(int index, int totalSize);

    // Recomputes every offset: elements of alignment 8 first, then 4, 2
    // and 1, index order within each; the total size becomes the sum of
    // the sizes.
    void compact();

    // Replaces the entries by the descriptors of `types[0 .. count-1]`,
    // then compacts.
    void reset(const int                    *types,
               int                           count,
               const konm_Descriptor *const *descriptorTable);

    // Removes every entry; the total size becomes 0.
    void removeAll();

    // Makes room for `count` entries.
    void reserve(int count);

    int length() const { return int(d_entries.size()); }
    int totalSize() const { return d_totalSize; }
    const Entry &operator[](int index) const { return d_entries[index]; }
    const konm_Descriptor *descriptor(int index) const
    {
        return d_entries[index].d_descriptor_p;
    }
    int offset(int index) const { return d_entries[index].d_offset; }

    // The element type number of entry `index`.
    int type(int index) const;

    kyrma::Allocator *allocator() const;

  private:
    // The offset for `descriptor` at the end of the buffer, and the new
    // total size after it.
    int placeAtEnd(const konm_Descriptor *descriptor);

    std::pmr::vector<Entry> d_entries;
    int                     d_totalSize;
};

// Same number of entries and the same type in every position (offsets do
// not matter).
bool operator==(const konm_RowLayout &lhs, const konm_RowLayout &rhs);

#endif
