/*
 * Copies a batch from one test allocator into a guard that uses another, then compares block
 * counts and string addresses to show that the two share no memory. The batch is emptied while the
 * guard lives, and the guard is destroyed while the source still exists, so each side must stand
 * without the other.
 */
#include <mefm_subscriptioneventvectorguard.h>

#include <kemd_datum.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SubscriptionEventVectorGuardTest, TheCopyOwnsItsDatumsInItsAllocator)
{
    kyrma::TestAllocator source;
    kyrma::TestAllocator guardMemory;
    const std::string    longInfo(200, 'i');
    {
        mefm::SubscriptionEventVectorGuard::Events batch(&source);
        meft::SubscriptionEvent started(&source);
        started.setEventType(meft::SubscriptionEvent::e_STARTED);
        // 2^32 + 1, which would come back as 1 if the id were cut to 32 bits.
        started.setSubscriptionId(4294967297LL);
        started.adoptValue(kemd::Datum::copyString("value", &source));
        started.adoptInfo(kemd::Datum::copyString(longInfo, &source));
        batch.push_back(started);
        batch.emplace_back();

        // Counted once the batch is complete, so that any change below would come from the guard's
        // copying.
        const long long sourceBlocks = source.numBlocksInUse();
        {
            mefm::SubscriptionEventVectorGuard guard(batch, &guardMemory);
            ASSERT_EQ(2u, guard.events().size());
            EXPECT_EQ(sourceBlocks, source.numBlocksInUse()) << "nothing taken from the source";
            EXPECT_LT(0, guardMemory.numBlocksInUse());
            const meft::SubscriptionEvent &copy = guard.events()[0];
            EXPECT_EQ(4294967297LL, copy.subscriptionId());
            EXPECT_EQ(int(meft::SubscriptionEvent::e_STARTED), copy.eventType());
            EXPECT_EQ("value", copy.value().theString());
            EXPECT_EQ(longInfo, copy.info().theString());
            EXPECT_NE(copy.info().theString().data(), batch[0].info().theString().data());
            batch.clear();   // the manager's copy goes first
            EXPECT_EQ(longInfo, copy.info().theString());
        }
        EXPECT_EQ(0, guardMemory.numBlocksInUse());
    }
    EXPECT_EQ(0, source.numBlocksInUse());
}

}  // close unnamed namespace
