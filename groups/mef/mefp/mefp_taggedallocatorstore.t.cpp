#include <mefp_taggedallocatorstore.h>

#include <kemma_countingallocator.h>
#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace {

// A store that is itself an allocator and hands out one counting
// allocator per tag.
class CountingStore : public kyrma::Allocator,
                      public mefp::TaggedAllocatorStore {
  public:
    void *allocate(size_type size) override
    {
        return kyrma::DefaultAllocator::orDefault(nullptr)->allocate(size);
    }
    void deallocate(void *address) override
    {
        kyrma::DefaultAllocator::orDefault(nullptr)->deallocate(address);
    }
    kyrma::Allocator *allocator(const char *tag) override
    {
        std::unique_ptr<kemma::CountingAllocator> &slot = d_tags[tag];
        if (!slot) {
            slot = std::make_unique<kemma::CountingAllocator>();
        }
        return slot.get();
    }

    std::map<std::string, std::unique_ptr<kemma::CountingAllocator>> d_tags;
};

TEST(TaggedAllocatorStoreTest, IsFoundByRunTimeTypeTestAndGivesOnePerTag)
{
    CountingStore     store;
    kyrma::Allocator *given = &store;
    auto *asStore = dynamic_cast<mefp::TaggedAllocatorStore *>(given);
    ASSERT_EQ(asStore, &store);
    kyrma::Allocator *first = asStore->allocator("d_dispatcher");
    EXPECT_EQ(first, asStore->allocator("d_dispatcher"));
    EXPECT_NE(first, asStore->allocator("d_outstandingEvents"));
    void *block = first->allocate(24);
    first->deallocate(block);
    EXPECT_EQ(24, store.d_tags["d_dispatcher"]->numBytesTotal());
    EXPECT_EQ(0, store.d_tags["d_outstandingEvents"]->numBytesTotal());
}

}  // namespace
