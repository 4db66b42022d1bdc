/*
 * Ignores every request and handler and keeps no state, so calls may come in any order and the int
 * results are always 0.
 */
#include <mefm_nullsubscriptionmanager.h>

namespace mefm {

NullSubscriptionManager::~NullSubscriptionManager() = default;

void NullSubscriptionManager::subscribe(const Identities &)
{
}

int NullSubscriptionManager::resubscribe(const Identities &)
{
    return 0;
}

int NullSubscriptionManager::cancel(const Ids &)
{
    return 0;
}

int NullSubscriptionManager::cancelAll()
{
    return 0;
}

void NullSubscriptionManager::setEventHandler(const EventHandler &)
{
}

}  // namespace mefm
