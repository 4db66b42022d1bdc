/*
 * Constructs and copies a subscriber message, giving the allocator to the blob alone and copying
 * the publisher as a bare pointer.
 */
#include <moqit_subscriberdata.h>

namespace moqit {

SubscriberData::SubscriberData(kyrma::Allocator *allocator)
: message(allocator)
{
}

SubscriberData::SubscriberData(const SubscriberData &original, kyrma::Allocator *allocator)
: type(original.type)
, publisher(original.publisher)
, modelId(original.modelId)
, recapRequestId(original.recapRequestId)
, message(original.message, allocator)
{
}

}  // namespace moqit
