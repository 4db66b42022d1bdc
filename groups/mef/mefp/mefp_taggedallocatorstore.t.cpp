#include <mefp_taggedallocatorstore.h>

#include <mefp_countingtaggedallocatorstore.h>

#include <kemma_countingallocator.h>
#include <kyrma_allocator.h>

#include <gtest/gtest.h>

namespace {

TEST(TaggedAllocatorStoreTest, IsFoundByRunTimeTypeTestAndGivesOnePerTag)
{
    mefp::CountingTaggedAllocatorStore store;
    kyrma::Allocator *given = &store;
    auto *asStore = dynamic_cast<mefp::TaggedAllocatorStore *>(given);
    ASSERT_EQ(asStore, &store);
    kyrma::Allocator *first = asStore->allocator("d_dispatcher");
    EXPECT_EQ(first, asStore->allocator("d_dispatcher"));
    EXPECT_NE(first, asStore->allocator("d_outstandingEvents"));
    void *block = first->allocate(24);
    first->deallocate(block);
    ASSERT_NE(nullptr, store.countingAllocator("d_dispatcher"));
    ASSERT_NE(nullptr, store.countingAllocator("d_outstandingEvents"));
    EXPECT_EQ(24, store.countingAllocator("d_dispatcher")->numBytesTotal());
    EXPECT_EQ(0,
              store.countingAllocator("d_outstandingEvents")->numBytesTotal());
}

}  // namespace
