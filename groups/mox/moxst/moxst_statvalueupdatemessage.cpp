/*
 * Builds, copies and empties an update message, clearing mask and list together so that one value
 * per set bit still holds.
 */
#include <moxst_statvalueupdatemessage.h>

#include <kyrma_defaultallocator.h>

namespace moxst {

StatValueUpdateMessage::StatValueUpdateMessage(kyrma::Allocator *allocator)
: d_fieldMask(0)
, d_fields(kyrma::DefaultAllocator::orDefault(allocator))
{
}

// The copy's memory comes from the given or default allocator, not from the original's.
StatValueUpdateMessage::StatValueUpdateMessage(
                                   const StatValueUpdateMessage &original,
                                   kyrma::Allocator             *allocator)
: d_fieldMask(original.d_fieldMask)
, d_fields(original.d_fields, kyrma::DefaultAllocator::orDefault(allocator))
{
}

void StatValueUpdateMessage::reset()
{
    d_fieldMask = 0;
    d_fields.clear();
}

}  // namespace moxst
