#ifndef INCLUDED_LARSM_HUDSUBSCRIPTIONLINK
#define INCLUDED_LARSM_HUDSUBSCRIPTIONLINK

// One client session of the network interface to the host's subscription
// service "local://subman", used as a `mefp::SubscriptionManager`:
// subscribe, resubscribe, cancel and cancel-all go out as the service's
// "SUBS", "RSUB", "CNCL" and "CNCA" messages, and the event batches the
// host pushes on the session reach the one event handler.
//
// Sessions and generations: `start` opens a session tagged with the current
// generation (from 43) and sends "STRT" with the session tag; `stop` and a
// close by the host raise the generation, so that messages still arriving
// for an older session are dropped.  Every request message carries the
// next value of a counter that starts at 197 as its correlator.  Requests
// made while there is no session or no handler are dropped silently; the
// host's answers to requests are only acknowledgements.
//
// With a dispatcher, message handling moves to it (through a managed
// dispatcher that `stop` detaches, so queued deliveries of the old session
// are dropped); without one it runs on the interface's delivery thread.
//
// Requires: the interface and the factory outlive the link; with a
// dispatcher, the link is destroyed on the dispatcher's thread or after the
// dispatcher stopped running events.  Thread safety: every operation from
// any thread; the handler runs with no lock of the link held.
//
//   larsm::HudSubscriptionLink link("oldstyle", interface, &factory, &adapter);
//   link.setEventHandler(onEvents);
//   link.start();
//   link.subscribe(identities);

#include <mefp_subscriptionmanager.h>

#include <kyrma_managedptr.h>
#include <kyrmt_mutex.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace ephb {
class SimpleHudEventHandler;
}
namespace hudp {
class ClientSession;
class Interface;
class Requester;
}
namespace hudt {
class Message;
struct Event;
struct Request;
}
namespace kuwb {
class BlobBufferFactory;
}
namespace kyrma {
class Allocator;
}
namespace mefm {
class ManagedEventDispatcher;
}
namespace mefp {
class EventDispatcher;
}

namespace larsm {

class HudSubscriptionLink : public mefp::SubscriptionManager {
  public:
    static constexpr std::int64_t k_FIRST_REQUEST    = 197;
    static constexpr std::int64_t k_FIRST_GENERATION = 43;

    // A link without a session whose start message names `sessionTag`;
    // creates its requester on `interface`.  `dispatcher` may be null.
    HudSubscriptionLink(std::string_view         sessionTag,
                        hudp::Interface         *interface,
                        kuwb::BlobBufferFactory *factory,
                        mefp::EventDispatcher   *dispatcher,
                        kyrma::Allocator        *basicAllocator = nullptr);
    HudSubscriptionLink(const HudSubscriptionLink &)            = delete;
    HudSubscriptionLink &operator=(const HudSubscriptionLink &) = delete;

    // Releases the managed dispatcher, the session (not closed) and the
    // requester; sends nothing.
    ~HudSubscriptionLink() override;

    // Opens a new session and sends the start message on it.  A session
    // held before is released without being closed.
    void start();

    // Drops the session, the handler and the queued deliveries, raises the
    // generation, then closes the session it had.
    void stop();

    // "SUBS" / "RSUB" with `request`, "CNCL" with the ids, "CNCA"; the
    // three int forms return 0.
    void subscribe(const Identities &request) override;
    int  resubscribe(const Identities &request) override;
    int  cancel(const Ids &request) override;
    int  cancelAll() override;

    // Replaces the handler of event batches.
    void setEventHandler(const EventHandler &handler) override;

    // The current generation and the next request correlator (for tests
    // and statistics).
    std::int64_t generation() const;
    std::int64_t nextRequest() const;

    const std::string &sessionTag() const { return d_sessionTag; }

  private:
    // The session to send on and the request's correlator; null when the
    // request is to be dropped.
    std::shared_ptr<hudp::ClientSession> prepare(hudt::Request *request);

    void onResponse(const hudt::Event &event);
    void onSessionClosed(const hudt::Event &event);
    void onRequestClosed(const hudt::Event &event);
    void handleMessage(std::int64_t generation, const hudt::Message &message);

    kyrma::Allocator                             *d_allocator_p;
    kuwb::BlobBufferFactory                      *d_factory_p;
    std::string                                   d_sessionTag;
    std::unique_ptr<ephb::SimpleHudEventHandler>  d_handler;
    hudp::Interface                              *d_interface_p;
    mefp::EventDispatcher                        *d_dispatcher_p;
    mutable kyrmt::Mutex                          d_lock;
    std::shared_ptr<hudp::ClientSession>          d_session;
    std::int64_t                                  d_requestCounter = k_FIRST_REQUEST;
    std::int64_t                                  d_generation     = k_FIRST_GENERATION;
    EventHandler                                  d_eventHandler;
    std::shared_ptr<mefm::ManagedEventDispatcher> d_managedDispatcher;
    kyrma::ManagedPtr<hudp::Requester>            d_requester;
};

}  // namespace larsm

#endif
