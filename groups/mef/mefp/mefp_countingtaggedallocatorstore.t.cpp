#include <mefp_countingtaggedallocatorstore.h>

#include <kemma_countingallocator.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(CountingTaggedAllocatorStoreTest, CountsRequestsAndBytesPerTag)
{
    mefp::CountingTaggedAllocatorStore store;
    EXPECT_EQ(nullptr, store.countingAllocator("d_a"));
    EXPECT_EQ(0, store.numBytesTotal("d_a"));
    EXPECT_EQ(0, store.numRequests());

    kyrma::Allocator *a = store.allocator("d_a");
    EXPECT_EQ(a, store.allocator("d_a"));
    EXPECT_EQ(a, store.countingAllocator("d_a"));
    kyrma::Allocator *b = store.allocator("d_b");
    EXPECT_NE(a, b);

    void *block = a->allocate(40);
    EXPECT_EQ(40, store.countingAllocator("d_a")->numBytesInUse());
    a->deallocate(block);
    EXPECT_EQ(0, store.countingAllocator("d_a")->numBytesInUse());
    EXPECT_EQ(40, store.numBytesTotal("d_a"));
    EXPECT_EQ(0, store.numBytesTotal("d_b"));

    EXPECT_EQ(2, store.numRequests("d_a"));
    EXPECT_EQ(1, store.numRequests("d_b"));
    EXPECT_EQ(0, store.numRequests("d_c"));
    EXPECT_EQ(3, store.numRequests());
    EXPECT_EQ((std::vector<std::string>{"d_a", "d_b"}), store.tags());
}

TEST(CountingTaggedAllocatorStoreTest, OwnBlocksComeFromTheDefaultAllocator)
{
    mefp::CountingTaggedAllocatorStore store;
    void *block = store.allocate(16);
    ASSERT_NE(nullptr, block);
    store.deallocate(block);
    EXPECT_EQ(0, store.numRequests());
    EXPECT_TRUE(store.tags().empty());
}

}  // namespace
