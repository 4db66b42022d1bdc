#ifndef INCLUDED_MEFM_NULLSUBSCRIPTIONMANAGER
#define INCLUDED_MEFM_NULLSUBSCRIPTIONMANAGER

// A subscription manager that does nothing: for configurations without a
// subscription service, and for tests.  No event is ever delivered.
//
// Thread safety: every operation from any thread.
//
//   mefm::NullSubscriptionManager none;
//   none.subscribe(identities);   // nothing happens
//   assert(0 == none.cancelAll());

#include <mefp_subscriptionmanager.h>

namespace mefm {

class NullSubscriptionManager : public mefp::SubscriptionManager {
  public:
    NullSubscriptionManager() = default;
    NullSubscriptionManager(const NullSubscriptionManager &) = delete;
    NullSubscriptionManager &operator=(const NullSubscriptionManager &) =
                                                                       delete;
    ~NullSubscriptionManager() override;

    // Each does nothing; those with a result return 0.
    void subscribe(const Identities &request) override;
    int  resubscribe(const Identities &request) override;
    int  cancel(const Ids &request) override;
    int  cancelAll() override;
    void setEventHandler(const EventHandler &handler) override;
};

}  // namespace mefm

#endif
