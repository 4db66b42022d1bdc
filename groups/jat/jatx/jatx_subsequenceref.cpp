/*
 * Presents part of a sequence as a sequence of its own, copying no elements: each read is passed
 * to the base with the index shifted.
 */
#include <jatx_subsequenceref.h>

#include <jatx_value.h>

#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>

#include <new>

namespace jatx {

SubSequenceRef::SubSequenceRef(const Sequence *base, int offset, int length)
: d_base_p(base)
, d_offset(offset)
, d_length(length)
{
    KYRS_ASSERT(base);
    KYRS_ASSERT(offset >= 0 && length >= 0);
    // Summed in a wider type, since an offset of 2147483647 plus a length of 1 would overflow an
    // int.
    KYRS_ASSERT(static_cast<long long>(offset) + length <= base->size());
    // A window of a window reads the innermost base: one call per element.
    if (const SubSequenceRef *inner = dynamic_cast<const SubSequenceRef *>(base)) {
        // One step is enough, because the inner window was itself reduced this way when made. A
        // window at 3 over a window at 2 reads the base from 5; the length stays as given.
        d_base_p = inner->d_base_p;
        d_offset = inner->d_offset + offset;
    }
}

int SubSequenceRef::size() const
{
    return d_length;
}

kemd::Datum *SubSequenceRef::at(kemd::Datum      *result,
                                int               index,
                                kyrma::Allocator *allocator) const
{
    return d_base_p->at(result, d_offset + index, allocator);
}

SubSequenceRef *SubSequenceRef::make(const Sequence   *base,
                                     int               offset,
                                     int               length,
                                     kyrma::Allocator *allocator)
{
    kyrma::Allocator *a     = kyrma::DefaultAllocator::orDefault(allocator);
    void             *block = a->allocate(sizeof(SubSequenceRef));
    if (!block) {
        throw std::bad_alloc();
    }
    return new (block) SubSequenceRef(base, offset, length);
}

kemd::Datum SubSequenceRef::value(SubSequenceRef *window)
{
    // The pointer is stored as a `Sequence *`, so whoever takes it out of the datum must read it
    // back as that type.
    return kemd::Datum::createUdt(static_cast<Sequence *>(window),
                                  Value::e_SEQUENCE);
}

}  // namespace jatx
