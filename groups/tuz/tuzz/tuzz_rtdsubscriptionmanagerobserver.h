#ifndef INCLUDED_TUZZ_RTDSUBSCRIPTIONMANAGEROBSERVER
#define INCLUDED_TUZZ_RTDSUBSCRIPTIONMANAGEROBSERVER

// What a real-time subscription manager (either generation) tells an
// observer, such as the subscription recorder: that it started, the
// identities of each subscribe and re-subscribe call before the call is
// made, and each batch of events before it is applied.  The order of the
// virtual operations is binding: [0] destructor, [1] `onStart`, [2]
// `onSubscribe`, [3] `onResubscribe`, [4] `onEvents`.
//
// Thread safety: called on the manager's dispatcher (script) thread.
//
//   class Recorder : public tuzz::RtdSubscriptionManagerObserver { ... };
//   manager.setObserver(kyrma::ManagedPtr<...>(new Recorder, nullptr));

#include <meft_subscriptionevent.h>
#include <meft_subscriptionidentity.h>

#include <memory_resource>
#include <vector>

namespace tuzz {

class RtdSubscriptionManagerObserver {
  public:
    typedef std::pmr::vector<meft::SubscriptionIdentity> Identities;
    typedef std::pmr::vector<meft::SubscriptionEvent>    Events;

    virtual ~RtdSubscriptionManagerObserver();

    // The manager started (its first STARTED event).
    virtual void onStart() = 0;

    // `identities` are about to be subscribed.
    virtual void onSubscribe(const Identities &identities) = 0;

    // `identities` are about to be subscribed again.
    virtual void onResubscribe(const Identities &identities) = 0;

    // `events` are about to be applied.
    virtual void onEvents(const Events &events) = 0;
};

}  // namespace tuzz

#endif
