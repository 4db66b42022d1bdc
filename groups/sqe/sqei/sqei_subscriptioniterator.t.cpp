/*
 * Checks that the iterator yields records in vector order, unaffected by later changes to the
 * source, and handles an empty vector.
 */
#include <sqei_subscriptioniterator.h>

#include <sqeat_correlationid.h>
#include <sqep_topicbuffer.h>

#include <gtest/gtest.h>

namespace {

sqei::Subscription record(int id)
{
    return sqei::Subscription(id, sqeat::CorrelationId(), sqep::TopicBuffer());
}

TEST(SubscriptionIteratorTest, WalksItsSnapshotInOrderOnce)
{
    std::vector<sqei::Subscription> table{record(5), record(2), record(9)};
    sqei::SubscriptionIterator      it(table);
    // The constructor received an lvalue and so copied it; neither id 77 nor the clear may show up
    // in what the iterator returns.
    table[0].setSubscriptionId(77);   // the session's table moves on
    table.clear();

    std::vector<int> seen;
    while (it.next()) {
        seen.push_back(it.subscription().subscriptionId());
    }
    EXPECT_EQ((std::vector<int>{5, 2, 9}), seen);
    EXPECT_EQ(3u, it.size());
    EXPECT_FALSE(it.next());   // stays at the end
}

TEST(SubscriptionIteratorTest, AnEmptySnapshotHasNoRecord)
{
    sqei::SubscriptionIterator it({});
    EXPECT_EQ(0u, it.size());
    EXPECT_FALSE(it.next());
}

}  // close unnamed namespace
