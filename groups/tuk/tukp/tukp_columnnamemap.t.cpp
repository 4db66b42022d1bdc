#include <tukp_columnnamemap.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <string>

namespace tukp_columnnamemap_t {
namespace {

TEST(ColumnNameMapTest, FindsTheFirstIndexGivenAName)
{
    kyrma::TestAllocator ta;
    {
        tukp::ColumnNameMap names(&ta);
        const std::string   longName(40, 'x');  // past the inline buffer
        EXPECT_TRUE(names.add("price", 2));
        EXPECT_TRUE(names.add(longName, 3));
        EXPECT_TRUE(names.add("", 4));
        EXPECT_FALSE(names.add("price", 5));  // a repeated name keeps 2

        EXPECT_EQ(2, names.find("price"));
        EXPECT_EQ(3, names.find(longName));
        EXPECT_EQ(4, names.find(""));
        EXPECT_EQ(-1, names.find("Price"));

        // A lookup of a long name takes nothing from the map's allocator.
        const std::string  unknown(40, 'y');
        const std::int64_t before = ta.numAllocations();
        EXPECT_EQ(-1, names.find(unknown));
        EXPECT_EQ(before, ta.numAllocations());
        names.clear();
        EXPECT_EQ(-1, names.find("price"));
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

}  // namespace
}  // namespace tukp_columnnamemap_t
