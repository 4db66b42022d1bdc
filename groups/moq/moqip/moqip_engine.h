#ifndef INCLUDED_MOQIP_ENGINE
#define INCLUDED_MOQIP_ENGINE

// The protocol of the data-model engine, which brokers between subscribers
// and publishers: it is a subscriber (publishers answer it), a publisher
// (subscribers send it their requests), a publisher registry (publishers
// register their patterns through it), and it logs both kinds of party on
// and off.  It refuses registrations of a publisher that is not logged on.
//
// An implementation that overrides the two-argument `logoffPublisher`
// brings the one-argument form back into scope (`using`).
//
// Thread safety: any thread may call it.
//
//   engine->logonPublisher(&sdk);
//   engine->registerPublisher(&sdk, moxu::Symbol("prices.*"), properties);
//   ...
//   engine->logoffPublisher(&sdk);   // graceful

#include <moqip_publisher2.h>
#include <moqip_publisherregistry.h>
#include <moqip_subscriber2.h>

namespace moqip {

class Engine : public Subscriber2, public Publisher2, public PublisherRegistry {
  public:
    ~Engine() override;

    virtual void logonPublisher(Publisher2 *publisher) = 0;
    virtual void logonSubscriber(Subscriber2 *subscriber) = 0;
    virtual void logoffPublisher(Publisher2 *publisher, bool graceful) = 0;

    // `logoffPublisher(publisher, true)`.
    virtual void logoffPublisher(Publisher2 *publisher);

    virtual void logoffSubscriber(Subscriber2 *subscriber) = 0;
    virtual void unblacklistPublisher(Publisher2 *publisher) = 0;
};

}  // namespace moqip

#endif
