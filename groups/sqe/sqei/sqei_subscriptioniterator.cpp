/*
 * Steps through a vector the iterator owns, using a position that is 0 before the first record.
 */
#include <sqei_subscriptioniterator.h>

#include <kyrs_assert.h>

#include <utility>

namespace sqei {

SubscriptionIterator::SubscriptionIterator(Subscriptions subscriptions)
: d_subscriptions(std::move(subscriptions))
, d_next(0)
{
}

bool SubscriptionIterator::next()
{
    if (d_next >= d_subscriptions.size()) {
        // With three records this gives 4, so subscription() asserts instead of returning the last
        // record again.
        d_next = d_subscriptions.size() + 1;
        return false;
    }
    ++d_next;
    return true;
}

const Subscription &SubscriptionIterator::subscription() const
{
    KYRS_ASSERT_OPT(d_next > 0 && d_next <= d_subscriptions.size());
    return d_subscriptions[d_next - 1];
}

}  // namespace sqei
