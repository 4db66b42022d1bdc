#include <hlzi_memorybundle.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <string>

namespace {

std::string text(const kuwb::Blob &blob)
{
    std::string result;
    kuwb::BlobUtil::copyToString(&result, blob);
    return result;
}

TEST(MemoryBundleTest, AddReplaceRemoveAndExactNames)
{
    kyrma::TestAllocator          ta;
    kuwb::PooledBlobBufferFactory factory(32);
    {
        hlzi::MemoryBundle bundle(&ta);
        kuwb::Blob         first(&factory), second(&factory);
        kuwb::BlobUtil::appendBytes(&first, "first", 5);
        kuwb::BlobUtil::appendBytes(&second, "second", 6);

        bundle.addItem("lib/A-long-enough-item-name.js", first);
        bundle.addItem("lib/A-long-enough-item-name.js", second);
        bundle.addItem("b.js", first);
        EXPECT_EQ(2, bundle.numItems());

        kuwb::Blob loaded(&factory);
        EXPECT_EQ(0, bundle.loadItem(&loaded, "lib/A-long-enough-item-name.js"));
        EXPECT_EQ("second", text(loaded));
        EXPECT_TRUE(bundle.hasItem("b.js"));

        struct Row {
            const char *name;
        };
        const Row misses[] = {{"B.js"}, {"/b.js"}, {"b.js "}, {""},
                              {"lib/a-long-enough-item-name.js"}};
        for (const Row &row : misses) {
            kuwb::Blob blob(&factory);
            EXPECT_EQ(-1, bundle.loadItem(&blob, row.name)) << row.name;
            EXPECT_FALSE(bundle.hasItem(row.name)) << row.name;
        }

        bundle.removeItem("b.js");
        bundle.removeItem("never added");
        EXPECT_FALSE(bundle.hasItem("b.js"));
        EXPECT_EQ(-1, bundle.loadItem(&loaded, "b.js"));
        EXPECT_EQ("second", text(loaded)) << "a failed load leaves the blob";
        EXPECT_EQ(1, bundle.numItems());
        EXPECT_GT(ta.numBlocksInUse(), 0);
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(MemoryBundleTest, ItemsShareBuffersAndLoadsKeepTheirFactory)
{
    kuwb::PooledBlobBufferFactory factory(32), other(16);
    hlzi::MemoryBundle            bundle;
    kuwb::Blob                    item(&factory);
    kuwb::BlobUtil::appendBytes(&item, "shared bytes", 12);
    bundle.addItem("x", item);

    kuwb::Blob loaded(&other);
    ASSERT_EQ(0, bundle.loadItem(&loaded, "x"));
    EXPECT_EQ(item.buffer(0).data(), loaded.buffer(0).data());
    EXPECT_EQ(&other, loaded.factory());

    // Writing the original's bytes later shows through: nothing was copied.
    item.buffer(0).data()[0] = 'S';
    kuwb::Blob again(&other);
    ASSERT_EQ(0, bundle.loadItem(&again, "x"));
    EXPECT_EQ("Shared bytes", text(again));
}

}  // namespace
