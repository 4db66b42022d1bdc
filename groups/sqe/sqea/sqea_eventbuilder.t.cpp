/*
 * Creates a builder, composes one message through its formatter and checks that destroying the
 * builder returns every block to the allocator it was given.
 */
#include <sqea_eventbuilder.h>

#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

namespace {

TEST(SqeaEventBuilder, OwnsAFormatterAndFreesThroughItsAllocator)
{
    kuwb::PooledBlobBufferFactory factory(256);
    kyrma::TestAllocator          allocator;
    int                           session = 0;  // stands in for the broker session
    // Only the pointer's value matters: the test compares it and never dereferences it.
    auto *const brokerSession = reinterpret_cast<sqei::BrokerSession *>(&session);
    {
        kyrma::ManagedPtr<sqea::EventBuilder> builder =
            sqea::EventBuilder::create(&factory, brokerSession, &allocator);
        ASSERT_TRUE(builder);
        EXPECT_EQ(brokerSession, builder->brokerSession());
        EXPECT_EQ(&factory, builder->blobBufferFactory());
        EXPECT_LT(0, allocator.numBlocksInUse());

        sqep::TopicBuffer topic;
        topic.reset(3);
        // The topic's header goes in first, then the data that belongs to it.
        builder->formatter().addMessageHeader(topic);
        kuwb::Blob data(&factory);
        kuwb::BlobUtil::appendBytes(&data, "abc", 3);
        ASSERT_EQ(0, builder->formatter().addMessageData(data));
        EXPECT_EQ(24, builder->formatter().finish().length());
    }
    // The builder died with the inner block, and its formatter with it.
    EXPECT_EQ(0, allocator.numBlocksInUse());
    EXPECT_EQ(0, allocator.numMismatches());
}

}  // namespace
