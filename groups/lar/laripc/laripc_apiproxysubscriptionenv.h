#ifndef INCLUDED_LARIPC_APIPROXYSUBSCRIPTIONENV
#define INCLUDED_LARIPC_APIPROXYSUBSCRIPTIONENV

// The single-session subscription environment: every subscription manager
// of the process shares one subscription link (session tag "oldstyle")
// through one `larsm::SubscriptionEngine`, whose work and whose link's
// deliveries run on one event-scheduler thread.  Tasks due at once go
// through the dispatcher adapter's first-in first-out queue, so they run
// in the order they were queued.
//
// The host's "term.kvoapiready" notices drive it: ready opens a session
// (and "STRT"); not ready, after a session was started, re-creates the
// engine for the next login ("Recreating subscription engine for next
// login"): the scheduler is stopped, the link stopped, a new engine with a
// VWAP modifier made and swapped in, and the scheduler started again.
// Managers of the released engine go with it: their ghosts ignore every
// call from then on.
//
// Requires: the interface and the factory outlive the environment.
// Thread safety: `getStats` and `createSubscriptionManager` from any
// thread; `kvoapiready` from one thread at a time (the host environment's
// notifications), never from the scheduler's thread.
//
//   laripc::ApiproxySubscriptionEnv env(interface, &factory);
//   env.kvoapiready(true);
//   auto manager = env.createSubscriptionManager("quotes");

#include <lazp_subscriptionenv.h>

#include <kyrmt_mutex.h>

#include <memory>

namespace hudp {
class Interface;
}
namespace kemmt {
class EventScheduler;
}
namespace kuwb {
class BlobBufferFactory;
}
namespace kyrma {
class Allocator;
}
namespace larsm {
class DispatcherAdapter;
class HudSubscriptionLink;
class SubscriptionEngine;
}

namespace laripc {

class ApiproxySubscriptionEnv : public lazp::SubscriptionEnv {
  public:
    // A running scheduler with a fresh engine; the link has no session and
    // its generation was raised once (to 44) by the first engine's set-up.
    ApiproxySubscriptionEnv(hudp::Interface         *interface,
                            kuwb::BlobBufferFactory *factory,
                            kyrma::Allocator        *basicAllocator = nullptr);

    // Stops the scheduler, then releases the link, the engine, the adapter
    // and the scheduler; sends nothing.
    ~ApiproxySubscriptionEnv() override;

    // One "term.kvoapiready" notice.
    void kvoapiready(bool ready);

    // `managerCount`: the engine's managers; `totalTicks`: its event
    // batches.  0.
    int getStats(lazp::SubscriptionStats *stats) override;

    // A ghost of a new engine-based manager, or an empty pointer when the
    // engine has no free manager id.
    std::shared_ptr<mefp::SubscriptionManager>
    createSubscriptionManager(std::string_view name) override;

    // The shared link (for tests and statistics).
    larsm::HudSubscriptionLink *link() const { return d_link.get(); }

  private:
    // Replaces the engine for the next login.
    void relogin();

    std::shared_ptr<larsm::SubscriptionEngine> engine() const;

    kyrma::Allocator                            *d_allocator_p;
    mutable kyrmt::Mutex                         d_lock;
    std::shared_ptr<kemmt::EventScheduler>       d_scheduler;
    std::shared_ptr<larsm::DispatcherAdapter>    d_adapter;
    std::shared_ptr<larsm::SubscriptionEngine>   d_engine;
    std::shared_ptr<larsm::HudSubscriptionLink>  d_link;
    bool                                         d_freshEngine = true;
};

}  // namespace laripc

#endif
