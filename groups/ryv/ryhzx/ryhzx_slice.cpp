/*
 * Each slice checks its window once, on construction, and afterwards turns an index into a source
 * index by adding its offset. One reads a stored sequence directly, the other forwards to the
 * range beneath it, so nested slices add up their offsets call by call.
 */
#include <ryhzx_slice.h>

#include <kyrs_assert.h>

namespace ryhzx {

VectorSlice::VectorSlice(std::shared_ptr<const ValueVector> sequence,
                         unsigned                           offset,
                         unsigned                           length)
: d_sequence(std::move(sequence))
, d_offset(offset)
, d_length(length)
{
    // The sum is widened first, so a large offset cannot wrap; length 0 passes even with a null
    // source.
    KYRS_ASSERT(length == 0
                || (d_sequence
                    && std::size_t(offset) + length <= d_sequence->size()));
}

void VectorSlice::element(Value *result, kyrma::Allocator *, unsigned index)
{
    *result = (*d_sequence)[d_offset + index];
}

RangeSlice::RangeSlice(std::shared_ptr<Range> range,
                       unsigned               offset,
                       unsigned               length)
: d_range(std::move(range))
, d_offset(offset)
, d_length(length)
{
    KYRS_ASSERT(length == 0
                || (d_range && std::size_t(offset) + length <= d_range->size()));
}

void RangeSlice::element(Value            *result,
                         kyrma::Allocator *allocator,
                         unsigned          index)
{
    d_range->element(result, allocator, d_offset + index);
}

}  // namespace ryhzx
