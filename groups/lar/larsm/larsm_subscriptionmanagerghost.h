#ifndef INCLUDED_LARSM_SUBSCRIPTIONMANAGERGHOST
#define INCLUDED_LARSM_SUBSCRIPTIONMANAGERGHOST

// The handle a subscriber holds: it refers weakly to the real manager, so
// that the environment can close and free the manager on its own thread
// (a re-login, a closed manager) while the subscriber still holds the
// handle.  Every call goes to the manager while it exists and is ignored
// afterwards (the int forms then return 0).  Dropping the handle tells the
// manager, which then winds down.
//
// Thread safety: no lock of its own; it relies on its target's.
//
//   std::shared_ptr<mefp::SubscriptionManager> manager =
//       std::make_shared<larsm::SubscriptionManagerGhost>(real);
//   manager->subscribe(identities);

#include <larsm_subscriptionmanagerghostproxy.h>

#include <memory>

namespace larsm {

class SubscriptionManagerGhost : public mefp::SubscriptionManager {
  public:
    explicit SubscriptionManagerGhost(const std::weak_ptr<SubscriptionManagerGhostProxy> &target);
    SubscriptionManagerGhost(const SubscriptionManagerGhost &)            = delete;
    SubscriptionManagerGhost &operator=(const SubscriptionManagerGhost &) = delete;

    // Calls the target's `ghostReleased` if it still exists.
    ~SubscriptionManagerGhost() override;

    void subscribe(const Identities &request) override;
    int  resubscribe(const Identities &request) override;
    int  cancel(const Ids &request) override;
    int  cancelAll() override;
    void setEventHandler(const EventHandler &handler) override;

  private:
    std::weak_ptr<SubscriptionManagerGhostProxy> d_target;
};

}  // namespace larsm

#endif
