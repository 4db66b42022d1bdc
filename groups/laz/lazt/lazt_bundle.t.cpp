#include <lazt_bundle.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

namespace {

TEST(BundleTest, CopyKeepsEveryFieldInItsOwnAllocator)
{
    kyrma::TestAllocator first, second;
    {
        lazt::Bundle bundle(&first);
        bundle.name    = "a bundle name long enough to allocate memory";
        bundle.version = lazt::Version(1, 2, 3);
        bundle.sha     = "0123456789abcdef0123456789abcdef01234567";
        lazt::Bundle copy(bundle, &second);
        EXPECT_EQ(bundle.name, copy.name);
        EXPECT_EQ(bundle.sha, copy.sha);
        EXPECT_EQ(lazt::Version(1, 2, 3), copy.version);
        EXPECT_EQ(2, second.numBlocksInUse());
    }
    EXPECT_EQ(0, first.numBlocksInUse());
    EXPECT_EQ(0, second.numBlocksInUse());
}

}  // namespace
