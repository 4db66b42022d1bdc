/*
 * Fills an options object in one allocator, copies it into a second and checks that the values
 * arrive and that the sampled parts of the copy use the second. Both allocators must be back at
 * zero blocks after the inner block ends.
 */
#include <hlzt_resolveroptions.h>

#include <kemd_datum.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

namespace {

TEST(ResolverOptionsTest, DefaultsAndDeepCopy)
{
    kyrma::TestAllocator ta1, ta2;
    {
        hlzt::ResolverOptions o(&ta1);
        EXPECT_TRUE(o.augmentations.empty());
        EXPECT_TRUE(o.transportOptions.datum().type() == kemd::Datum::e_NIL);
        EXPECT_FALSE(o.getDebugContent || o.getDevContent
                     || o.traceResolution || o.getConfigurations
                     || o.getServerContent);
        EXPECT_FALSE(o.tolmOverrides.has_value());

        // The map creates the entry with its own allocator, which passes on through the
        // Augmentation to the strings of its pairs.
        hlzt::ResolverOptions::Augmentation &a = o.augmentations["app"];
        a.version = "2.1";
        a.dependencies.emplace_back("lib-with-a-long-name", "1.2");
        o.resolutionKey = "rk";
        o.transportOptions.adopt(
            kemd::Datum::createInteger(3));
        o.getServerContent = true;
        // The optional does not hand an allocator down, so the vector is given ta1 explicitly.
        o.tolmOverrides.emplace(&ta1);
        o.tolmOverrides->push_back({4, 5});

        hlzt::ResolverOptions copy(o, &ta2);
        ASSERT_EQ(1u, copy.augmentations.size());
        const auto &copied = copy.augmentations.begin()->second;
        EXPECT_EQ("2.1", copied.version);
        ASSERT_EQ(1u, copied.dependencies.size());
        EXPECT_EQ("lib-with-a-long-name", copied.dependencies[0].first);
        // This string is the deepest level, reached through map, Augmentation, vector and pair; a
        // constructor on that path that dropped the allocator would show up here.
        EXPECT_EQ(&ta2, copied.dependencies[0].first.get_allocator()
                            .resource());
        EXPECT_EQ("rk", copy.resolutionKey);
        EXPECT_EQ(3, copy.transportOptions.datum().theInteger());
        EXPECT_EQ(&ta2, copy.transportOptions.allocator());
        EXPECT_TRUE(copy.getServerContent);
        ASSERT_TRUE(copy.tolmOverrides.has_value());
        ASSERT_EQ(1u, copy.tolmOverrides->size());
        EXPECT_EQ(4, (*copy.tolmOverrides)[0].classValue);
        EXPECT_EQ(5, (*copy.tolmOverrides)[0].id);
    }
    EXPECT_EQ(0, ta1.numBlocksInUse());
    EXPECT_EQ(0, ta2.numBlocksInUse());
}

}  // namespace
