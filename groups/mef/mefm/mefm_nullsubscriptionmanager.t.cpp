/*
 * Calls the null manager through a reference to its protocol, so that the virtual overrides are
 * what is tested. The handler is set first, and its flag must still be false after all requests.
 */
#include <mefm_nullsubscriptionmanager.h>

#include <gtest/gtest.h>

namespace {

TEST(NullSubscriptionManagerTest, DoesNothingAndReportsSuccess)
{
    mefm::NullSubscriptionManager    null;
    mefp::SubscriptionManager       &manager = null;
    bool                             called  = false;
    manager.setEventHandler(
        [&](const mefp::SubscriptionManager::Events &) { called = true; });
    mefp::SubscriptionManager::Identities identities(1);
    identities[0].topic = "a topic";
    manager.subscribe(identities);
    EXPECT_EQ(0, manager.resubscribe(identities));
    EXPECT_EQ(0, manager.cancel(mefp::SubscriptionManager::Ids{1, 2}));
    EXPECT_EQ(0, manager.cancelAll());
    EXPECT_FALSE(called);
}

}  // namespace
