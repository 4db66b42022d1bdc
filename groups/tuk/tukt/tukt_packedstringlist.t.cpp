/*
 * Checks the packed list through its allocator as well as its contents: how many blocks it takes,
 * how large they are and that they are given back. A table of pairs then covers the order,
 * including lists that have no block.
 */
#include <tukt_packedstringlist.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string_view>
#include <vector>

namespace tukt_packedstringlist_t {
namespace {

using tukt::PackedStringList;

TEST(PackedStringListTest, HoldsTheStringsInOneBlock)
{
    kyrma::TestAllocator   allocator;
    const std::string_view names[] = {"BID", "", "ASK SIZE"};
    {
        PackedStringList list(names, &allocator);
        EXPECT_EQ(1, allocator.numBlocksInUse());
        // 4 offsets, then 11 characters rounded up to 12.
        EXPECT_EQ(16u + 12u, allocator.lastAllocatedSize());
        ASSERT_EQ(3, list.size());
        EXPECT_EQ("BID", list[0]);
        // The empty string in the middle has equal start and end offsets (19 and 19) and must not
        // shift the string after it.
        EXPECT_EQ("", list[1]);
        EXPECT_EQ("ASK SIZE", list[2]);

        // A separate allocator keeps the copy's block out of the first one's counts. It is
        // declared before the copy, so it is still alive when the copy's destructor returns the
        // block.
        kyrma::TestAllocator other;
        PackedStringList     copy(list, &other);
        EXPECT_EQ(1, other.numBlocksInUse());
        EXPECT_EQ(28u, other.lastAllocatedSize());
        EXPECT_EQ("ASK SIZE", copy[2]);
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

TEST(PackedStringListTest, EmptyStringsNeedNoBlock)
{
    kyrma::TestAllocator   allocator;
    const std::string_view names[] = {"", ""};
    PackedStringList       list(names, &allocator);
    EXPECT_EQ(0, allocator.numAllocations());
    EXPECT_EQ(2, list.size());
    EXPECT_EQ("", list[1]);
    // Copying a list without a block must not allocate either.
    PackedStringList copy(list, &allocator);
    EXPECT_EQ(0, allocator.numAllocations());
}

// The vector dies on return, but the list has its own copy of the characters by then.
PackedStringList make(std::vector<std::string_view> strings)
{
    return PackedStringList(strings);
}

TEST(PackedStringListTest, OrdersStringByString)
{
    const struct {
        std::vector<std::string_view> lhs;
        std::vector<std::string_view> rhs;
        bool                          less;
        const char                   *what;
    } cases[] = {
        {{"a", "b"}, {"a", "c"}, true, "second string decides"},
        {{"a", "c"}, {"a", "b"}, false, "second string decides"},
        {{"ab"}, {"abc"}, true, "shorter string first"},
        {{"abc"}, {"ab"}, false, "longer string after"},
        {{"a"}, {"a", "b"}, true, "shorter list first"},
        {{"a", "b"}, {"a"}, false, "longer list after"},
        {{"a", "b"}, {"a", "b"}, false, "equal lists"},
        {{"\xff"}, {"a"}, false, "unsigned bytes"},
        {{""}, {"a"}, true, "no block, fewer-or-equal: whether rhs has one"},
        {{"a"}, {""}, false, "rhs without block"},
        {{}, {"a", "b"}, true, "fewer strings without block"},
        {{"", ""}, {"a"}, true, "more strings without block, rhs has one"},
        {{"a", "b"}, {"", "", ""}, false, "fewer with block, rhs none"},
        {{""}, {""}, false, "neither has a block"},
    };
    // Each row checks one direction only, so the reverse needs a row of its own, as "ab" and "abc"
    // have.
    for (const auto &c : cases) {
        EXPECT_EQ(c.less, make(c.lhs) < make(c.rhs)) << c.what;
    }
    const PackedStringList self = make({"x"});
    // The same object on both sides, unlike the "equal lists" row, which compares two separate
    // blocks.
    EXPECT_FALSE(self < self);
}

}  // namespace
}  // namespace tukt_packedstringlist_t
