#ifndef INCLUDED_SQEA_EVENTBUILDER
#define INCLUDED_SQEA_EVENTBUILDER

// What a session hands out for the composing of publish events: the
// session implementation's blob buffer factory, the broker session it
// belongs to (borrowed, opaque here) and an owned `sqep::EventFormatter`
// over that factory.  A session creates one with `create`, in a managed
// pointer whose deleter destroys the builder (and with it its formatter)
// through the allocator it came from.  Builders have no composing
// operations of their own; the session recognises its own builders by the
// broker session they carry.
//
// Thread safety: one builder per thread.
//
//   kyrma::ManagedPtr<sqea::EventBuilder> builder =
//       sqea::EventBuilder::create(&factory, brokerSession, allocator);

#include <sqep_eventformatter.h>

#include <kyrma_managedptr.h>

namespace kuwb {
class BlobBufferFactory;
}
namespace kyrma {
class Allocator;
}
namespace sqei {
class BrokerSession;
}

namespace sqea {

class EventBuilder {
  public:
    EventBuilder(kuwb::BlobBufferFactory *factory,
                 sqei::BrokerSession     *brokerSession,
                 kyrma::Allocator        *basicAllocator = nullptr);
    EventBuilder(const EventBuilder &)            = delete;
    EventBuilder &operator=(const EventBuilder &) = delete;

    // A builder allocated from `basicAllocator` (null: the default).
    static kyrma::ManagedPtr<EventBuilder> create(
        kuwb::BlobBufferFactory *factory,
        sqei::BrokerSession     *brokerSession,
        kyrma::Allocator        *basicAllocator = nullptr);

    kuwb::BlobBufferFactory *blobBufferFactory() const { return d_factory_p; }
    sqei::BrokerSession     *brokerSession() const { return d_brokerSession_p; }
    sqep::EventFormatter    &formatter() { return d_formatter; }
    kyrma::Allocator        *allocator() const { return d_allocator_p; }

  private:
    kyrma::Allocator        *d_allocator_p;
    kuwb::BlobBufferFactory *d_factory_p;
    sqei::BrokerSession     *d_brokerSession_p;
    sqep::EventFormatter     d_formatter;
};

}  // namespace sqea

#endif
