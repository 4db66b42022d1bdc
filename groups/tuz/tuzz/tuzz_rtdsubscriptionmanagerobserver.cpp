/*
 * Defines the observer's virtual destructor, its only virtual member that is not pure.
 */
#include <tuzz_rtdsubscriptionmanagerobserver.h>

namespace tuzz {

RtdSubscriptionManagerObserver::~RtdSubscriptionManagerObserver() = default;

}  // namespace tuzz
