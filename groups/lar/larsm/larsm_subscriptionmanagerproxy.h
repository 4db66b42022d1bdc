#ifndef INCLUDED_LARSM_SUBSCRIPTIONMANAGERPROXY
#define INCLUDED_LARSM_SUBSCRIPTIONMANAGERPROXY

// The link-based subscription manager of the per-manager environment: its
// requests go straight to its own link (modifiers applied to copies of the
// subscriptions; cancel-all as "CNCA"), and the link's event batches go to
// the subscriber's handler.  The proxy remembers the host's start answer
// (from the first batch holding a STARTED or STARTFAILED event) and sees to
// it that the subscriber gets exactly one start event: inside that batch
// when its handler was set before, or replayed on the dispatcher when the
// handler is set later.  After `ghostReleased` no event reaches the
// subscriber, and the closer (the environment's stop of this proxy) runs on
// the dispatcher.
//
// Requires: made with `create`; the dispatcher outlives the proxy.  Thread
// safety: requests from any thread (the link locks); the handler and the
// start state are guarded by the proxy's lock, which is held while the
// subscriber's handler runs; `replayStart` and the closer run on the
// dispatcher's thread.
//
//   auto proxy = larsm::SubscriptionManagerProxy::create(&dispatcher, link,
//                                                        closer, modifiers);
//   proxy->setEventHandler(onEvents);

#include <larsm_subscriptionmanagerghostproxy.h>
#include <larsm_subscriptionmodifier.h>

#include <kyrmt_mutex.h>

#include <functional>
#include <memory>

namespace kyrma {
class Allocator;
}
namespace mefp {
class EventDispatcher;
}

namespace larsm {

class SubscriptionManagerProxy : public SubscriptionManagerGhostProxy,
                                 public std::enable_shared_from_this<SubscriptionManagerProxy> {
  public:
    typedef std::function<void()> Closer;

    enum StartState { e_NO_ANSWER = 0, e_STARTED = 1, e_START_FAILED = 2 };

    // A proxy over `link` whose event handler becomes the proxy's.
    static std::shared_ptr<SubscriptionManagerProxy>
    create(mefp::EventDispatcher                            *dispatcher,
           const std::shared_ptr<mefp::SubscriptionManager> &link,
           const Closer                                     &closer,
           const SubscriptionModifiers                      &modifiers,
           kyrma::Allocator                                 *basicAllocator = nullptr);

    // Use `create`.
    SubscriptionManagerProxy(mefp::EventDispatcher                            *dispatcher,
                             const std::shared_ptr<mefp::SubscriptionManager> &link,
                             const Closer                                     &closer,
                             const SubscriptionModifiers                      &modifiers,
                             kyrma::Allocator                                 *basicAllocator);
    SubscriptionManagerProxy(const SubscriptionManagerProxy &)            = delete;
    SubscriptionManagerProxy &operator=(const SubscriptionManagerProxy &) = delete;

    // Releases the link and the closer; sends nothing.
    ~SubscriptionManagerProxy() override;

    void subscribe(const Identities &request) override;
    int  resubscribe(const Identities &request) override;
    int  cancel(const Ids &request) override;
    int  cancelAll() override;
    void setEventHandler(const EventHandler &handler) override;
    void ghostReleased() override;

    int startState() const;

    const std::shared_ptr<mefp::SubscriptionManager> &link() const { return d_link; }

  private:
    void onEvents(const Events &events);
    void replayStart();

    // Copies of `request` edited by the modifiers.
    Identities modified(const Identities &request) const;

    kyrma::Allocator                          *d_allocator_p;
    mefp::EventDispatcher                     *d_dispatcher_p;
    bool                                       d_startDelivered = false;
    int                                        d_startState     = e_NO_ANSWER;
    std::shared_ptr<mefp::SubscriptionManager> d_link;
    Closer                                     d_closer;
    SubscriptionModifiers                      d_modifiers;
    mutable kyrmt::Mutex                       d_lock;
    EventHandler                               d_handler;
};

}  // namespace larsm

#endif
