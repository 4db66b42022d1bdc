/*
 * Checks the one-line printed form of a bundle and that its strings follow the allocator of the
 * list or copy that holds them.
 */
#include <hlzt_resolvedbundle.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace {

// Fixes the last three fields, so two results differ in name and rated version only. Returning b
// by value keeps the allocator it was built with, since a plain move carries it along.
hlzt::ResolvedBundle make(const char *name, const char *rated,
                          kyrma::Allocator *allocator = nullptr)
{
    hlzt::ResolvedBundle b(allocator);
    b.name           = name;
    b.ratedVersion   = rated;
    b.minimumVersion = "2";
    b.hash           = "h1";
    b.subtreeHash    = "s1";
    return b;
}

TEST(ResolvedBundleTest, PrintsFiveAttributesInOrder)
{
    std::ostringstream out;
    out << make("app", "2.3.0");
    EXPECT_EQ(R"([ name = "app" ratedVersion = "2.3.0" minimumVersion = "2")"
              R"( hash = "h1" subtreeHash = "s1" ])",
              out.str());
}

TEST(ResolvedBundleTest, ListsCopyWithTheOwnersAllocator)
{
    kyrma::TestAllocator ta1, ta2;
    {
        std::pmr::vector<hlzt::ResolvedBundle> list(&ta1);
        // The temporary is not built on ta1; the list passes its own allocator to the extended
        // move constructor, which then has to copy this long text into ta1.
        list.push_back(make("a-bundle-name-long-enough-to-allocate", "1.0"));
        list.push_back(make("b", "2.0"));
        EXPECT_EQ(&ta1, list[0].get_allocator().resource());

        std::pmr::vector<hlzt::ResolvedBundle> copy(list, &ta2);
        ASSERT_EQ(2u, copy.size());
        EXPECT_EQ(list[0], copy[0]);
        EXPECT_EQ(list[1], copy[1]);
        EXPECT_EQ(&ta2, copy[0].get_allocator().resource());

        hlzt::ResolvedBundle single(list[0], &ta2);
        EXPECT_EQ(list[0], single);
        single.hash = "other";
        EXPECT_FALSE(list[0] == single);
    }
    EXPECT_EQ(0, ta1.numBlocksInUse());
    EXPECT_EQ(0, ta2.numBlocksInUse());
}

}  // namespace
