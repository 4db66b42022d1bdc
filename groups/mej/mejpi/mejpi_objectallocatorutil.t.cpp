#include <mejpi_objectallocatorutil.h>

#include <mefma_taggedallocatorutil.h>
#include <mefp_taggedallocatorstore.h>

#include <kyrma_defaultallocator.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A store that hands out one allocator and remembers the tags asked for.
class TagStore : public kyrma::Allocator, public mefp::TaggedAllocatorStore {
  public:
    void *allocate(size_type size) override { return ::operator new(size); }
    void  deallocate(void *address) override { ::operator delete(address); }
    kyrma::Allocator *allocator(const char *tag) override
    {
        d_tags.emplace_back(tag);
        return kyrma::DefaultAllocator::orDefault(nullptr);
    }

    std::vector<std::string> d_tags;
};

TEST(ObjectAllocatorUtilTest, TagsByNameAndTypeOnceTaggingIsOn)
{
    TagStore store;
    // Before tagging is switched on the store itself is used.
    if (!mefma::TaggedAllocatorUtil::isTaggingEnabled()) {
        EXPECT_EQ(&store, mejpi::ObjectAllocatorUtil::allocatorFor(
                              &store, "FilterView", "f1"));
        EXPECT_TRUE(store.d_tags.empty());
    }
    mefma::TaggedAllocatorUtil::enableTagging();
    EXPECT_EQ(kyrma::DefaultAllocator::orDefault(nullptr),
              mejpi::ObjectAllocatorUtil::allocatorFor(&store, "FilterView",
                                                       "f1"));
    mejpi::ObjectAllocatorUtil::allocatorFor(&store, "Model", "");
    EXPECT_EQ(std::vector<std::string>({"f1 (FilterView)", "Model"}),
              store.d_tags);

    // An allocator that is not a store is kept.
    kyrma::Allocator *plain = kyrma::DefaultAllocator::orDefault(nullptr);
    EXPECT_EQ(plain,
              mejpi::ObjectAllocatorUtil::allocatorFor(plain, "Model", "m"));
}

}  // close unnamed namespace
