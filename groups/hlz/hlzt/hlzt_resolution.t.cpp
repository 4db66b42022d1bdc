/*
 * Checks the version resolution record from two sides: what a default object and its attribute ids
 * look like, and where the memory of a copy comes from. The copy test declares two counting
 * allocators outside an inner block, so that both can be asked for leftover blocks once the
 * objects inside the block are gone.
 */
#include <hlzt_resolution.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

namespace {

TEST(ResolutionTest, DefaultAndAttributeIds)
{
    const hlzt::Resolution r;
    EXPECT_TRUE(r.versions.empty());
    EXPECT_TRUE(r.versionResolutionKey.empty());
    EXPECT_TRUE(r.configurations.empty());
    EXPECT_TRUE(r.configurationResolutionKey.empty());
    EXPECT_FALSE(r.cacheValid.has_value());

    struct Row {
        int         id;
        const char *name;
    };
    const Row rows[] = {
        {hlzt::Resolution::e_ATTRIBUTE_ID_VERSIONS, "versions"},
        {hlzt::Resolution::e_ATTRIBUTE_ID_VERSION_RESOLUTION_KEY,
         "versionResolutionKey"},
        {hlzt::Resolution::e_ATTRIBUTE_ID_CONFIGURATIONS, "configurations"},
        {hlzt::Resolution::e_ATTRIBUTE_ID_CONFIGURATION_RESOLUTION_KEY,
         "configurationResolutionKey"},
        {hlzt::Resolution::e_ATTRIBUTE_ID_CACHE_VALID, "cacheValid"},
    };
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(i, rows[i].id);
        EXPECT_STREQ(rows[i].name, hlzt::Resolution::attributeName(i));
    }
    // One past the last id and one below the first must both give null, so the lookup is bounded
    // at either end.
    EXPECT_EQ(nullptr, hlzt::Resolution::attributeName(5));
    EXPECT_EQ(nullptr, hlzt::Resolution::attributeName(-1));
}

TEST(ResolutionTest, CopiesEveryMemberIntoTheNewAllocator)
{
    kyrma::TestAllocator ta1, ta2;
    {
        hlzt::Resolution r(&ta1);
        hlzt::ResolvedBundle b(&ta1);
        b.name         = "app";
        b.ratedVersion = "2.3.0";
        b.hash         = "h";
        r.versions.push_back(b);
        // Longer than the in-place buffer of common string implementations, so the text takes a
        // block from ta1 and its copy one from ta2.
        r.versionResolutionKey = "a version resolution key of some length";
        r.configurations.emplace_back(std::pmr::vector<char>{'x', 'y'});
        r.configurationResolutionKey = "c";
        // An engaged false is not the same as no value: after the reset further down, the two
        // objects must differ on this alone.
        r.cacheValid                 = false;

        hlzt::Resolution copy(r, &ta2);
        EXPECT_EQ(r, copy);
        EXPECT_EQ(&ta2, copy.get_allocator().resource());
        EXPECT_EQ(&ta2, copy.versions[0].get_allocator().resource());
        ASSERT_TRUE(copy.cacheValid.has_value());
        EXPECT_FALSE(*copy.cacheValid);

        copy.cacheValid.reset();
        EXPECT_FALSE(r == copy);
    }
    EXPECT_EQ(0, ta1.numBlocksInUse());
    EXPECT_EQ(0, ta2.numBlocksInUse());
}

}  // namespace
