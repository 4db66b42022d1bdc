#ifndef INCLUDED_MEFP_SUBSCRIPTIONMANAGER
#define INCLUDED_MEFP_SUBSCRIPTIONMANAGER

// The protocol of a manager of subscriptions to host data: subscriptions
// are sent as identities, cancelled by id, and the events they produce
// reach one handler in batches, on a thread of the manager's choosing.
//
// Requires: the handler is set before the first subscription.  Thread
// safety: the implementation's; the handler is not called once the
// manager's destruction has returned.
//
//   manager->setEventHandler([](const mefp::SubscriptionManager::Events &e) {
//       forward(e);
//   });
//   manager->subscribe(identities);

#include <meft_subscriptionevent.h>
#include <meft_subscriptionidentity.h>

#include <cstdint>
#include <functional>
#include <memory_resource>
#include <vector>

namespace mefp {

class SubscriptionManager {
  public:
    typedef std::pmr::vector<meft::SubscriptionIdentity> Identities;
    typedef std::pmr::vector<std::int64_t>               Ids;
    typedef std::pmr::vector<meft::SubscriptionEvent>    Events;
    typedef std::function<void(const Events &)>          EventHandler;

    virtual ~SubscriptionManager();

    // Sends the subscriptions `request`.
    virtual void subscribe(const Identities &request) = 0;

    // Sends `request` again for subscriptions that exist; 0 on success.
    virtual int resubscribe(const Identities &request) = 0;

    // Cancels the subscriptions with the ids `request`; 0 on success.
    virtual int cancel(const Ids &request) = 0;

    // Cancels every subscription; 0 on success.
    virtual int cancelAll() = 0;

    // Sets the function that receives each batch of events.
    virtual void setEventHandler(const EventHandler &handler) = 0;
};

}  // namespace mefp

#endif
