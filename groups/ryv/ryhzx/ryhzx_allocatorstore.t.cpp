/*
 * Checks the switch that turns pooling off, which requests share a pool, the block size rule of
 * `PooledAllocator`, and the tags under which memory is drawn. Where returned memory is checked,
 * the store or pool lives in an inner scope, and the counts read after it show what the
 * destructors gave back. A `PoolsVariable` has to be made before the store, which reads the
 * environment in its constructor.
 */
#include <ryhzx_allocatorstore.h>

#include <mefma_taggedallocatorutil.h>
#include <mefp_countingtaggedallocatorstore.h>

#include <kemma_countingallocator.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using ryhzx::AllocatorStore;
using ryhzx::PooledAllocator;

// Sets "RYH_MEMORY_POOLS" for the scope of one test.
class PoolsVariable {
  public:
    explicit PoolsVariable(const char *text)
    {
        // Null removes the variable, which is a different case from setting it to the empty text.
        if (text) {
            setenv("RYH_MEMORY_POOLS", text, 1);
        }
        else {
            unsetenv("RYH_MEMORY_POOLS");
        }
    }
    ~PoolsVariable() { unsetenv("RYH_MEMORY_POOLS"); }
};

TEST(AllocatorStoreTest, OnlyTheExactTextDisableTurnsPoolingOff)
{
    // Near misses of the word, such as another case, a space before or after it, or one more
    // letter, leave pooling on.
    struct Case {
        const char *text;
        bool        pooling;
    } cases[] = {
        {nullptr, true},    {"", true},          {"disable", false},
        {"Disable", true},  {"disable ", true},  {"disabled", true},
        {" disable", true}, {"DISABLE", true},   {"0", true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.pooling, AllocatorStore::poolingEnabledFromText(c.text))
            << (c.text ? c.text : "(unset)");
        // The same text is tried again through the environment, to cover the path that the
        // constructor takes.
        PoolsVariable variable(c.text);
        kyrma::TestAllocator allocator;
        AllocatorStore       store(&allocator);
        EXPECT_EQ(c.pooling, store.isPooling()) << (c.text ? c.text : "(unset)");
    }
}

TEST(AllocatorStoreTest, OnePoolPerSizeOverItsUpstream)
{
    PoolsVariable        variable(nullptr);
    kyrma::TestAllocator allocator;
    {
        AllocatorStore    store(&allocator);
        kyrma::Allocator *pool = store.fixedPool(24);
        EXPECT_EQ(pool, store.fixedPool(24));
        EXPECT_NE(pool, store.fixedPool(32));
        EXPECT_NE(pool, store.sharedPool(24, nullptr));
        // Tagged allocation has not been enabled in this test, so asking with a tag gives the
        // plain pool.
        EXPECT_EQ(store.sharedPool(24, nullptr), store.sharedPool(24, "tag"));

        void *first = pool->allocate(24);
        pool->deallocate(first);
        void *second = pool->allocate(24);
        // Deliberately not freed, like the named block below: chunks must go back with their pool
        // even so.
        pool->allocate(24);
        EXPECT_EQ(first, second) << "freed blocks are reused";
        EXPECT_EQ(24u, static_cast<PooledAllocator *>(pool)->blockSize());

        kyrma::Allocator *named = store.namedPool("listeners");
        // The temporary string has the same characters at another address, so this passes only if
        // names are compared by content.
        EXPECT_EQ(named, store.namedPool(std::string("listeners").c_str()));
        EXPECT_NE(named, store.namedPool("cellmatrix"));
        named->allocate(40);
    }
    // Every pool and its chunks went back, blocks in use or not.
    EXPECT_EQ(0, allocator.numBlocksInUse());
    EXPECT_EQ(0, allocator.numMismatches());
}

TEST(AllocatorStoreTest, WithoutPoolingEveryPoolIsTheUpstream)
{
    PoolsVariable        variable("disable");
    kyrma::TestAllocator allocator;
    {
        AllocatorStore store(&allocator);
        // Without tagging, the tagged upstream is the base allocator itself, so the pointers can
        // be compared directly.
        EXPECT_EQ(&allocator, store.fixedPool(24));
        EXPECT_EQ(&allocator, store.sharedPool(48, nullptr));
        EXPECT_EQ(&allocator, store.namedPool("listeners"));
        void *block = store.fixedPool(24)->allocate(24);
        // The request arrives with its own size; a pool in between could have asked for a larger
        // chunk.
        EXPECT_EQ(24u, allocator.lastAllocatedSize());
        store.fixedPool(24)->deallocate(block);
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

TEST(PooledAllocatorTest, KeepsServingItsFirstSize)
{
    kyrma::TestAllocator allocator;
    {
        PooledAllocator pool(&allocator);
        EXPECT_EQ(0u, pool.blockSize());
        // Must leave the block size open, so that the next call can still set it to 24.
        EXPECT_EQ(nullptr, pool.allocate(0));
        char *a = static_cast<char *>(pool.allocate(24));
        EXPECT_EQ(24u, pool.blockSize());
        char *b = static_cast<char *>(pool.allocate(16));
        EXPECT_EQ(24u, pool.blockSize());
        // The blocks may lie in either order. A distance of at least 24 shows that the request for
        // 16 did not get a shorter block.
        EXPECT_GE(b > a ? b - a : a - b, 24);
        pool.deallocate(a);
        pool.deallocate(nullptr);
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

TEST(AllocatorStoreTaggedTest, PoolsDrawFromTheirTaggedUpstreams)
{
    // The store looks up its tagged upstreams in its constructor, so tagging has to be on before
    // that.
    mefma::TaggedAllocatorUtil::enableTagging();
    PoolsVariable                      variable(nullptr);
    mefp::CountingTaggedAllocatorStore tags;
    {
        AllocatorStore store(&tags);
        store.fixedPool(24)->allocate(24);
        store.sharedPool(40, nullptr)->allocate(40);
        store.namedPool("listeners")->allocate(16);
        EXPECT_LT(0, tags.numBytesTotal("fixed_size_alloc"));
        EXPECT_LT(0, tags.numBytesTotal("shared_alloc"));
        EXPECT_LT(0, tags.numBytesTotal("listeners"));
        // These tags are checked by requests and not by bytes, as the test allocates nothing
        // through `variableSizeAllocator` or `pooledAllocator`.
        for (const char *tag : {"variable_size_alloc", "pooled_alloc",
                                "shared_container", "fixed_container",
                                "pooled_container"}) {
            EXPECT_LT(0, tags.numRequests(tag)) << tag;
        }
    }
    // Zero for each tag separately means that blocks went back to the allocator they came from; a
    // total could hide a mix-up between two tags.
    for (const std::string &tag : tags.tags()) {
        EXPECT_EQ(0, tags.countingAllocator(tag.c_str())->numBytesInUse())
            << tag;
    }
}

}  // namespace
