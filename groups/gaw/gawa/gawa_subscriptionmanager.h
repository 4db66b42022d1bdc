#ifndef INCLUDED_GAWA_SUBSCRIPTIONMANAGER
#define INCLUDED_GAWA_SUBSCRIPTIONMANAGER

// The script class "SubscriptionManager": one data-layer subscription
// manager (owned) whose every batch of events reaches one script function,
// the receiver, as one array on the script thread.  Each event is a map
// {"eventType", "subscriptionId" (the low 32 bits, signed), "value"}.
//
// `subscribe(subscriptions)` takes an array (or array-like object) of
// {subscriptionId, topic, fields: [string...]} and sends them all in one
// request, or none: a malformed element fails the call with the reader's
// type error and its path.  It fails with "not started" (code 1) until a
// batch whose first event is STARTED has been delivered.  Because scripts
// see only 32 bits of an event's id, a subscription id outside the signed
// 32-bit range is refused ("Expected: int32 ..."): its events would reach
// the script under another subscription's id.
//
// Dispose detaches the dispatcher: queued and later batches are dropped
// while the manager keeps running.  Destruction detaches, destroys the
// manager (no handler call after that), then lets the dispatcher go.
//
// Thread safety: script thread, except the manager's handler, which copies
// each batch on the manager's thread and hands it over.
//
//   auto object = gawa::SubscriptionManager::create(engine, allocator, std::move(manager),
//                                                   &dispatcher, receiver);

#include <mefm_managedeventdispatcher.h>
#include <mefp_subscriptionmanager.h>
#include <zuki_adaptedobject.h>

#include <kyrma_managedptr.h>

#include <memory>

namespace kemd {
class ManagedDatum;
}
namespace kyrma {
class Allocator;
}
namespace mefm {
class SubscriptionEventVectorGuard;
}
namespace zuku {
class Reader;
}
namespace zukt {
class Blueprint;
}

namespace gawa {

class SubscriptionManager : public zuki::AdaptedObject<SubscriptionManager, SubscriptionManager> {
  public:
    // Takes over `manager`; batches reach `receiver` through
    // `eventDispatcher` (the script thread's; not owned).
    SubscriptionManager(zukp::Engine                                *engine,
                        kyrma::ManagedPtr<mefp::SubscriptionManager> manager,
                        mefp::EventDispatcher                       *eventDispatcher,
                        zukp::ScriptObject                          *receiver,
                        kyrma::Allocator                            *allocator = nullptr);

    ~SubscriptionManager() override;

    static kyrma::ManagedPtr<zukp::ScriptObject> create(
                                      zukp::Engine                                *engine,
                                      kyrma::Allocator                            *allocator,
                                      kyrma::ManagedPtr<mefp::SubscriptionManager> manager,
                                      mefp::EventDispatcher                       *eventDispatcher,
                                      zukp::ScriptObject                          *receiver);

    // ---- script members
    void subscribe(kemd::ManagedDatum *result, const zuku::Reader &subscriptions);

    static void blueprint(zukt::Blueprint *blueprint);

    // ---- zukp::GarbageCollectable and zukp::Disposable
    void getReferences(std::pmr::vector<zukp::ScriptObject *> *refs) override;
    void dispose() override;

    bool isStarted() const { return d_started; }

  private:
    void onEvents(const mefp::SubscriptionManager::Events &events);
    void deliverEvents(const mefm::SubscriptionEventVectorGuard &batch);

    kyrma::ManagedPtr<mefp::SubscriptionManager> d_manager;
    mefm::ManagedEventDispatcher                 d_dispatcher;
    bool                                         d_started;
    zukp::ScriptObject                          *d_receiver_p;
};

}  // namespace gawa

#endif
