/*
 * Forwards each call to the real manager through a weak pointer that is locked for the length of
 * the call. The temporary shared pointer keeps the manager alive until the call returns, even if
 * its owner lets go meanwhile. The ghost has no state beyond that pointer.
 */
#include <larsm_subscriptionmanagerghost.h>

namespace larsm {

SubscriptionManagerGhost::SubscriptionManagerGhost(
    const std::weak_ptr<SubscriptionManagerGhostProxy> &target)
: d_target(target)
{
}

SubscriptionManagerGhost::~SubscriptionManagerGhost()
{
    // Runs on whichever thread drops the last reference to the ghost; a target that is gone
    // already is not told.
    if (const std::shared_ptr<SubscriptionManagerGhostProxy> target = d_target.lock()) {
        target->ghostReleased();
    }
}

void SubscriptionManagerGhost::subscribe(const Identities &request)
{
    if (const std::shared_ptr<SubscriptionManagerGhostProxy> target = d_target.lock()) {
        target->subscribe(request);
    }
}

int SubscriptionManagerGhost::resubscribe(const Identities &request)
{
    const std::shared_ptr<SubscriptionManagerGhostProxy> target = d_target.lock();
    return target ? target->resubscribe(request) : 0;
}

int SubscriptionManagerGhost::cancel(const Ids &request)
{
    const std::shared_ptr<SubscriptionManagerGhostProxy> target = d_target.lock();
    return target ? target->cancel(request) : 0;
}

int SubscriptionManagerGhost::cancelAll()
{
    const std::shared_ptr<SubscriptionManagerGhostProxy> target = d_target.lock();
    return target ? target->cancelAll() : 0;
}

void SubscriptionManagerGhost::setEventHandler(const EventHandler &handler)
{
    if (const std::shared_ptr<SubscriptionManagerGhostProxy> target = d_target.lock()) {
        target->setEventHandler(handler);
    }
}

}  // namespace larsm
