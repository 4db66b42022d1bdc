/*
 * Runs a dequeued receive-pool event by calling its own callback, skipping non-regular or
 * callback-less events, and hands one allocator to both feature records.
 */
#include <moqtcp_sessionconfig.h>

namespace moqtcp {

void ReceivePoolUtil::process(int, void *, ReceivePool::Event *event, std::int64_t)
{
    if (event->type == ReceivePool::Event::e_REGULAR && event->context.callback) {
        event->context.callback(event->context);
    }
}

SessionConfig::SessionConfig(kyrma::Allocator *allocator)
: ownFeatures(allocator)
, peerFeatures(allocator)
{
}

}  // namespace moqtcp
