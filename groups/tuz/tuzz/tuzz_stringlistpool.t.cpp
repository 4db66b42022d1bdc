/*
 * Checks the block layout, the ordering, insertion and copying of StringList, and then the
 * reference counting of StringListPool. Most lists are built by listOf from string literals. The
 * allocator tests use an inner scope, so that every list and pool is destroyed before the blocks
 * still in use are counted.
 */
#include <tuzz_stringlistpool.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

using tuzz::StringList;
using tuzz::StringListPool;

// The views need to last only for the call, since the list copies their bytes. An empty vector
// gives count 0 and so a list without a block.
StringList listOf(std::vector<std::string_view> strings,
                  kyrma::Allocator             *allocator = nullptr)
{
    return StringList(strings.data(), strings.size(), allocator);
}

TEST(StringList, OneBlockOfOffsetsThenBytes)
{
    const StringList list = listOf({"ab", "", "xyz"});
    ASSERT_EQ(3u, list.size());
    EXPECT_EQ(4u * 4 + 5, list.blockSize());
    std::uint32_t offsets[4];
    std::memcpy(offsets, list.block(), sizeof offsets);
    EXPECT_EQ(16u, offsets[0]);
    EXPECT_EQ(18u, offsets[1]);
    // Equal neighbouring offsets are how an empty string in the middle is stored.
    EXPECT_EQ(18u, offsets[2]);
    EXPECT_EQ(21u, offsets[3]);
    EXPECT_EQ("abxyz", std::string_view(list.block() + 16, 5));
    EXPECT_EQ("ab", list[0]);
    EXPECT_EQ("", list[1]);
    EXPECT_EQ("xyz", list[2]);

    const StringList empty;
    EXPECT_EQ(nullptr, empty.block());
    EXPECT_EQ(0u, empty.size());
    EXPECT_EQ(nullptr, listOf({}).block());
}

TEST(StringList, OrderIsByStringsThenLength)
{
    // Each row orders strictly before the next.
    const std::vector<std::vector<std::string_view>> ascending = {
        {},
        {""},
        {"", "a"},
        {"a"},
        {"a", ""},
        {"a", "b"},
        {"ab"},
        {"b"},
        {"\x7f"},
        {"\x80"},                 // unsigned bytes
    };
    // Compares every pair in both directions, and each row with a separately built equal list, so
    // the result 0 is reached through the strings and not through a shared block pointer.
    for (std::size_t i = 0; i < ascending.size(); ++i) {
        for (std::size_t j = 0; j < ascending.size(); ++j) {
            const int expected = i < j ? -1 : i > j ? 1 : 0;
            EXPECT_EQ(expected, StringList::compare(listOf(ascending[i]),
                                                    listOf(ascending[j])))
                << i << " " << j;
        }
    }
}

TEST(StringList, InsertCopyAndAllocators)
{
    kyrma::TestAllocator first, second;
    {
        const StringList names = listOf({"ASK", "BID"}, &first);
        const std::size_t at   = names.lowerBound("BAR");
        EXPECT_EQ(1u, at);
        const StringList grown(names, at, "BAR", &second);
        EXPECT_EQ(listOf({"ASK", "BAR", "BID"}), grown);
        EXPECT_EQ(listOf({"ASK", "BID", "ZZ"}),
                  StringList(names, 2, "ZZ", &second));
        EXPECT_EQ(listOf({"A", "ASK", "BID"}),
                  StringList(names, 0, "A", &second));
        // With 41 strings the result exceeds the 16 views kept on the stack, so this takes the
        // constructor's heap path.
        std::vector<std::string_view> many(40, "x");
        const StringList big = listOf(many);
        EXPECT_EQ(41u, StringList(big, 20, "y").size());

        const StringList copy(names, &second);
        EXPECT_EQ(names, copy);
        EXPECT_NE(names.block(), copy.block());
        EXPECT_EQ(&second, copy.allocator());

        StringList moved(&second);
        // The temporary's block belongs to first; taking it over would make moved free it through
        // second.
        moved = StringList(names, &first);     // across allocators: copied
        EXPECT_EQ(&second, moved.allocator());
        EXPECT_EQ(names, moved);
        EXPECT_EQ(0u, StringList().lowerBound("a"));
    }
    EXPECT_EQ(0, first.numBlocksInUse());
    EXPECT_EQ(0, second.numBlocksInUse());
}

TEST(StringListPool, InternSharesAndLastReleaseErases)
{
    kyrma::TestAllocator allocator, scratch;
    {
        StringListPool    pool(&allocator);
        // The argument dies at the end of this statement, so the pointer stays usable only because
        // the pool holds its own copy.
        const StringList *a = pool.intern(listOf({"x", "y"}, &scratch));
        const StringList *b = pool.intern(listOf({"x", "y"}, &scratch));
        // The empty list is an element like any other and has its own count.
        const StringList *c = pool.intern(StringList(&scratch));
        EXPECT_EQ(a, b);
        EXPECT_NE(a, c);
        EXPECT_EQ(&allocator, a->allocator());
        EXPECT_EQ(2u, pool.size());
        EXPECT_EQ(2, pool.numReferences(*a));
        pool.release(a);
        EXPECT_EQ(1, pool.numReferences(listOf({"x", "y"})));
        // The count goes from 1 to 2 here, then to 0 with the two releases, which erases the
        // element.
        pool.addReference(b);
        pool.release(b);
        pool.release(b);
        // a and b dangle by now, so the lookup needs a freshly built list.
        EXPECT_EQ(0, pool.numReferences(listOf({"x", "y"})));
        EXPECT_EQ(1u, pool.size());
        pool.release(c);
        EXPECT_EQ(0u, pool.size());
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

}  // close unnamed namespace
