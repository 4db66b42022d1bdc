/*
 * Covers the type names at and just beyond their range, the exact one-line print format, and datum
 * ownership when events pass through allocator-aware vectors. The ownership test uses two counting
 * allocators to tell where each datum lives.
 */
#include <meft_subscriptionevent.h>

#include <kemd_datum.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace {

TEST(SubscriptionEventTest, TypeNames)
{
    const char *k_NAMES[] = {"DATA", "STARTED", "PARTIALDATA", "STARTFAILED",
                             "TERMINATED"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_STREQ(k_NAMES[i], meft::SubscriptionEvent::typeName(i));
    }
    // 5 and -1 are the nearest values outside the range 0 to 4.
    EXPECT_STREQ("", meft::SubscriptionEvent::typeName(5));
    EXPECT_STREQ("", meft::SubscriptionEvent::typeName(-1));
    EXPECT_EQ(3, int(meft::SubscriptionEvent::e_STARTFAILED));
}

TEST(SubscriptionEventTest, PrintsOneLine)
{
    kyrma::TestAllocator    a;
    meft::SubscriptionEvent event(&a);
    event.setSubscriptionId(12);
    event.adoptValue(kemd::Datum::createInteger(5));
    event.adoptInfo(kemd::Datum::copyString("why", &a));
    std::ostringstream out;
    out << event;
    EXPECT_EQ("eventType: 0, subscriptionId: 12, value: 5, info: \"why\"",
              out.str());

    // Nothing is set here, so the output shows the constructor's defaults, with both datums
    // printing as nil.
    const meft::SubscriptionEvent fresh;
    std::ostringstream            nil;
    fresh.print(nil);
    EXPECT_EQ("eventType: 0, subscriptionId: 0, value: [nil], info: [nil]",
              nil.str());
}

TEST(SubscriptionEventTest, AVectorFreesEveryEventsDatumsWithItsAllocator)
{
    // Declared outside the block, so both allocators outlive the vectors and can be counted after
    // these are gone.
    kyrma::TestAllocator a, b;
    {
        std::pmr::vector<meft::SubscriptionEvent> events(&a);
        for (int i = 0; i < 3; ++i) {
            meft::SubscriptionEvent event(&b);
            event.setSubscriptionId(i);
            event.setEventType(meft::SubscriptionEvent::e_PARTIALDATA);
            event.adoptValue(kemd::Datum::copyString("a value in b", &b));
            event.adoptInfo(kemd::Datum::copyString("more info in b", &b));
            // The vector passes its own allocator to the new element, so this clones both datums
            // into `a`; the local event then frees its originals in `b` when the iteration ends.
            events.push_back(event);
        }
        EXPECT_EQ(0, b.numBlocksInUse());  // the copies live in `a`
        EXPECT_EQ(&a, events[2].allocator());
        EXPECT_EQ("a value in b", events[2].value().theString());
        EXPECT_EQ(2, events[2].subscriptionId());
        EXPECT_EQ(2, events[2].eventType());

        // Copying the whole vector with another allocator clones every element into `b`, and
        // equality must hold across the two allocators.
        const std::pmr::vector<meft::SubscriptionEvent> copy(events, &b);
        EXPECT_EQ(events[1], copy[1]);
        EXPECT_EQ(&b, copy[1].allocator());
    }
    EXPECT_EQ(0, a.numBlocksInUse());
    EXPECT_EQ(0, b.numBlocksInUse());
}

}  // namespace
