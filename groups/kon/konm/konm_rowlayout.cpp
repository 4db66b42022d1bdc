/*
 * Keeps the running total that decides where the next element goes, and the entries that record
 * where earlier ones went. Insertion, and through it append and reset, advances the total with
 * placeAtEnd; prepend does the same sums on local variables, and compact starts them again from 0.
 * An entry can change its index without changing its offset, so bytes already stored in a row stay
 * where the layout says until the offsets are recomputed or the entries removed.
 */
#include <konm_rowlayout.h>

#include <konm_descriptor.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

namespace {

int roundUp(int value, int alignment)
{
    // Works for powers of two, where the negated alignment is a mask that clears the low bits: 9
    // with alignment 8 becomes 16, and 8 stays 8.
    return (value + alignment - 1) & -alignment;
}

}  // namespace

konm_RowLayout::konm_RowLayout(kyrma::Allocator *basicAllocator)
: d_entries(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_totalSize(0)
{
}

konm_RowLayout::konm_RowLayout(const konm_RowLayout &original,
                               kyrma::Allocator     *basicAllocator)
: d_entries(original.d_entries,
            kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_totalSize(original.d_totalSize)
{
}

int konm_RowLayout::placeAtEnd(const konm_Descriptor *descriptor)
{
    const int offset = roundUp(d_totalSize, descriptor->alignment());
    d_totalSize      = offset + descriptor->size();
    return offset;
}

void konm_RowLayout::append(const konm_Descriptor *descriptor)
{
    insert(length(), descriptor);
}

void konm_RowLayout::insert(int index, const konm_Descriptor *descriptor)
{
    // placeAtEnd advances the total before the vector insertion can throw, so the old value is
    // kept for the handler.
    const int oldTotal = d_totalSize;
    Entry     entry    = {descriptor, placeAtEnd(descriptor)};
    try {
        d_entries.insert(d_entries.begin() + index, entry);
    }
    catch (...) {
        d_totalSize = oldTotal;
        throw;
    }
}

void konm_RowLayout::prepend(const int                    *types,
                             int                           count,
                             const konm_Descriptor *const *descriptorTable)
{
    // The new sequence is built aside and the members change only after the last step that can
    // throw, so a failure leaves the layout as it was. Sharing the allocator is what permits the
    // swap.
    std::pmr::vector<Entry> entries(d_entries.get_allocator());
    entries.reserve(d_entries.size() + count);
    int total = d_totalSize;
    for (int i = 0; i < count; ++i) {
        const konm_Descriptor *descriptor = descriptorTable[types[i]];
        const int offset = roundUp(total, descriptor->alignment());
        total            = offset + descriptor->size();
        entries.push_back(Entry{descriptor, offset});
    }
    entries.insert(entries.end(), d_entries.begin(), d_entries.end());
    d_entries.swap(entries);
    d_totalSize = total;
}

void konm_RowLayout::undoInsert(int index, int totalSize)
{
    d_entries.erase(d_entries.begin() + index);
    // The caller must supply the earlier total because padding hides it: a DOUBLE added at total 1
    // goes to offset 8 and makes the total 16, and subtracting its size would give 8, not 1.
    d_totalSize = totalSize;
}

void konm_RowLayout::compact()
{
    // No rounding is needed: sizes are multiples of their alignments, so each pass ends on a
    // multiple of the next, smaller alignment. Rows already filled by the old offsets are not
    // touched here.
    int offset = 0;
    for (int alignment = 8; alignment >= 1; alignment /= 2) {
        for (Entry &entry : d_entries) {
            if (entry.d_descriptor_p->alignment() == alignment) {
                entry.d_offset = offset;
                offset += entry.d_descriptor_p->size();
            }
        }
    }
    d_totalSize = offset;
}

void konm_RowLayout::reset(const int                    *types,
                           int                           count,
                           const konm_Descriptor *const *descriptorTable)
{
    removeAll();
    // With the room reserved, the appends below do not reallocate; the offsets they assign are
    // provisional until compact replaces them.
    d_entries.reserve(count);
    for (int i = 0; i < count; ++i) {
        append(descriptorTable[types[i]]);
    }
    compact();
}

void konm_RowLayout::removeAll()
{
    d_entries.clear();
    d_totalSize = 0;
}

void konm_RowLayout::reserve(int count)
{
    d_entries.reserve(count);
}

int konm_RowLayout::type(int index) const
{
    return d_entries[index].d_descriptor_p->type();
}

kyrma::Allocator *konm_RowLayout::allocator() const
{
    // The downcast holds because both constructors give the vector a kyrma allocator, and the swap
    // in prepend exchanges vectors on the same one.
    return static_cast<kyrma::Allocator *>(d_entries.get_allocator()
                                               .resource());
}

bool operator==(const konm_RowLayout &lhs, const konm_RowLayout &rhs)
{
    if (lhs.length() != rhs.length()) {
        return false;
    }
    for (int i = 0; i < lhs.length(); ++i) {
        if (lhs.type(i) != rhs.type(i)) {
            return false;
        }
    }
    return true;
}
