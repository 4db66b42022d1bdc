/*
 * Tests the cache through blobs built from short texts and read back as strings. The first test
 * follows entries through adding, replacing and removing, and compares buffer addresses to prove
 * sharing; the second watches the bucket table grow and survive a clear. The last runs in a child
 * process, because it switches on tagged allocation, and reports its result as an exit code.
 */
#include <gaxi_blobcache.h>

#include <kemma_countingallocator.h>
#include <kuwb_blob.h>
#include <kuwb_blobbuffer.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_testallocator.h>
#include <mefma_taggedallocatorutil.h>
#include <mefp_countingtaggedallocatorstore.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

kuwb::Blob makeBlob(kuwb::BlobBufferFactory *factory, const std::string &text)
{
    kuwb::Blob blob(factory);
    kuwb::BlobUtil::appendBytes(&blob, text.data(), int(text.size()));
    return blob;
}

std::string textOf(const kuwb::Blob &blob)
{
    std::string text;
    kuwb::BlobUtil::copyToString(&text, blob);
    return text;
}

TEST(BlobCacheTest, AddLookupReplaceRemove)
{
    // Declared outside the block so that it outlives the cache, and the final count can show that
    // every block came back.
    kyrma::TestAllocator ta;
    {
        kuwb::PooledBlobBufferFactory factory(8);
        gaxi::BlobCache cache(&ta);
        EXPECT_EQ(&ta, cache.allocator());
        EXPECT_EQ(1.0f, cache.maxLoadFactor());
        EXPECT_EQ(nullptr, cache.lookup("a"));

        const kuwb::Blob first = makeBlob(&factory, "first payload bytes");
        cache.add(first, "a");
        const kuwb::Blob *hit = cache.lookup("a");
        ASSERT_NE(nullptr, hit);
        EXPECT_EQ("first payload bytes", textOf(*hit));
        // Stops the test when the counts differ, since the loop below indexes both blobs by the
        // same number.
        ASSERT_EQ(first.numDataBuffers(), hit->numDataBuffers());
        for (int i = 0; i < first.numDataBuffers(); ++i) {
            EXPECT_EQ(first.buffer(i).data(), hit->buffer(i).data())
                << "buffer " << i << " is shared, not copied";
        }
        EXPECT_LT(0, ta.numBlocksInUse()) << "the map uses its allocator";

        // The temporary blob dies at the end of this statement, so the text read back below shows
        // that the cache's own handle keeps the buffers alive. The earlier `hit` pointer must not
        // be used as the first payload from here on.
        cache.add(makeBlob(&factory, "second"), "a");
        EXPECT_EQ(1u, cache.numBlobs());
        EXPECT_EQ("second", textOf(*cache.lookup("a")));

        // Keys are byte strings: embedded NUL and prefixes are distinct.
        cache.add(first, std::string_view("a\0b", 3));
        cache.add(first, "ab");
        // The entries are "a", "a\0b" and "ab". Without the explicit length 3 the second literal
        // would end at its NUL, become the key "a" and overwrite the first entry, leaving two.
        EXPECT_EQ(3u, cache.numBlobs());
        EXPECT_EQ("first payload bytes",
                  textOf(*cache.lookup(std::string_view("a\0b", 3))));

        cache.remove("absent");
        EXPECT_EQ(3u, cache.numBlobs());
        cache.remove("a");
        EXPECT_EQ(nullptr, cache.lookup("a"));
        EXPECT_NE(nullptr, cache.lookup("ab"));
        EXPECT_EQ("first payload bytes", textOf(first))
            << "the caller's blob is untouched";
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(BlobCacheTest, GrowsAtLoadFactorOneAndClearKeepsTheTable)
{
    kuwb::PooledBlobBufferFactory factory(16);
    gaxi::BlobCache cache;
    cache.clear();   // empty: nothing happens
    EXPECT_EQ(0u, cache.numBlobs());
    const kuwb::Blob blob = makeBlob(&factory, "x");
    for (int i = 0; i < 100; ++i) {
        cache.add(blob, "key" + std::to_string(i));
        // With a maximum load factor of 1 the table must grow before entries outnumber buckets, so
        // after the hundredth key there are at least 100 buckets. Checking in each round catches a
        // late growth step.
        EXPECT_LE(cache.numBlobs(), cache.numBuckets()) << i;
    }
    const std::size_t buckets = cache.numBuckets();
    cache.clear();
    EXPECT_EQ(0u, cache.numBlobs());
    EXPECT_EQ(buckets, cache.numBuckets());
    // Equal bucket counts alone would not show that the entries are gone, so an old key is looked
    // up and then stored again in the kept table.
    EXPECT_EQ(nullptr, cache.lookup("key7"));
    cache.add(blob, "key7");
    EXPECT_EQ("x", textOf(*cache.lookup("key7")));
}

TEST(BlobCacheDeathTest, TaggedStoreGivesTheMapItsOwnAllocator)
{
    // The "threadsafe" style runs the test binary afresh for the child, instead of continuing from
    // a plain fork of this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The cache lives in an inner block so that its destructor has run before the tagged bytes are
    // compared with 0. Both uses of the tagged allocator come after a check that stops evaluation
    // if it is null, and `ok` becomes the exit code, 0 for success.
    EXPECT_EXIT(
        {
            unsetenv("MEF_TAGGED_ALLOCATOR_VERBOSITY");
            mefma::TaggedAllocatorUtil::enableTagging();
            mefp::CountingTaggedAllocatorStore store;
            bool ok;
            {
                kuwb::PooledBlobBufferFactory factory(8);
                gaxi::BlobCache cache(&store);
                cache.add(makeBlob(&factory, "tagged"), "k");
                kemma::CountingAllocator *tagged =
                                         store.countingAllocator("d_blobs");
                ok = store.numRequests("d_blobs") == 1 && tagged
                     && cache.allocator() == tagged
                     && tagged->numBytesInUse() > 0;
            }
            ok = ok && store.countingAllocator("d_blobs")->numBytesInUse()
                           == 0;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // close unnamed namespace
