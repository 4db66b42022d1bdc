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

TEST(BundleTest, VersionText)
{
    const struct {
        lazt::Version version;
        const char   *text;
    } cases[] = {
        {lazt::Version(1, 4, 1), "1.4.1"},
        {lazt::Version(0, 0, 0), "0.0.0"},
        {lazt::Version(999999999, 12, 3), "999999999.12.3"},
        {lazt::Version(1000000000, 0, 0), ""},  // ten digits
        {lazt::Version(1, -123456789, 0), ""},  // ten characters with the sign
        {lazt::Version(1, -12345678, 0), "1.-12345678.0"},
    };
    for (const auto &c : cases) {
        lazt::Bundle bundle;
        bundle.version = c.version;
        EXPECT_EQ(c.text, bundle.versionText()) << c.text;
    }
}

}  // namespace
