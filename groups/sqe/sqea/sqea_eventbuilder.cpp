/*
 * Builds event builders whose memory and formatter draw on one allocator.
 */
#include <sqea_eventbuilder.h>

#include <kyrma_defaultallocator.h>

namespace sqea {

// The formatter is given the member `d_allocator_p`, not the argument, which may be null. This
// relies on `d_allocator_p` being declared, and so initialised, before `d_formatter`.
EventBuilder::EventBuilder(kuwb::BlobBufferFactory *factory,
                           sqei::BrokerSession     *brokerSession,
                           kyrma::Allocator        *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_factory_p(factory)
, d_brokerSession_p(brokerSession)
, d_formatter(factory, d_allocator_p)
{
}

kyrma::ManagedPtr<EventBuilder> EventBuilder::create(
    kuwb::BlobBufferFactory *factory,
    sqei::BrokerSession     *brokerSession,
    kyrma::Allocator        *basicAllocator)
{
    // Resolved once, so the builder's own block and its contents use the same allocator.
    kyrma::Allocator *allocator =
        kyrma::DefaultAllocator::orDefault(basicAllocator);
    return kyrma::ManagedPtrUtil::make<EventBuilder>(allocator, factory,
                                                     brokerSession, allocator);
}

}  // namespace sqea
