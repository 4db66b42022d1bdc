/*
 * Pins down the hash that `CachedKeyHash` gives for fixed inputs, when a key stores it, and who
 * owns a key's bytes after a copy or a move. The hash tests change the bytes behind a key that
 * only refers to them, so a stored value and a fresh one can be told apart. The ownership test
 * counts blocks on a test allocator, and the last test runs keys through `std::unordered_map`.
 */
#include <kemb_cachedkey.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unordered_map>

namespace {

unsigned int hashOf(const std::string &bytes)
{
    // A new key on each call, so no stored hash is involved; it only refers to `bytes`, which
    // outlive it.
    kemb::CachedKey key(bytes.data(), static_cast<int>(bytes.size()));
    return kemb::CachedKeyHash::hash(key);
}

TEST(CachedKeyHashTest, KnownValues)
{
    EXPECT_EQ(1u, hashOf(""));
    EXPECT_EQ(612u, hashOf("ab"));   // (1 * 5 + 'b') * 5 + 'a'
    EXPECT_EQ(4u, hashOf("\xFF"));   // 1 * 5 + (-1)
}

TEST(CachedKeyHashTest, GroupsOfSixteenTakenBackwards)
{
    // 17 bytes: indices 15, 14, ..., 0, then 16.
    std::string bytes;
    for (int i = 0; i < 17; ++i) {
        // Indices 1 to 10 come out negative when read as signed: 1 * 13 + 120 = 133 becomes -123.
        bytes.push_back(static_cast<char>(i * 13 + 120));   // some negative
    }
    unsigned int expected = 1;
    for (int i = 15; i >= 0; --i) {
        expected = expected * 5 + static_cast<unsigned int>(
                                      static_cast<signed char>(bytes[i]));
    }
    // Index 16 starts the second group and is alone in it.
    expected = expected * 5 + static_cast<unsigned int>(
                                  static_cast<signed char>(bytes[16]));
    EXPECT_EQ(expected, hashOf(bytes));

    // The order matters: the plain forward order gives another value.
    unsigned int forward = 1;
    for (char c : bytes) {
        forward = forward * 5 +
                  static_cast<unsigned int>(static_cast<signed char>(c));
    }
    EXPECT_NE(forward, hashOf(bytes));
}

TEST(CachedKeyHashTest, HashIsStoredAndCarriedIntoCopies)
{
    std::string     bytes = "ab";
    kemb::CachedKey key(bytes.data(), 2);
    EXPECT_EQ(612u, kemb::CachedKeyHash::hash(key));

    // The stored hash is used from now on, even if the bytes change.
    bytes[0] = 'z';
    EXPECT_EQ(612u, kemb::CachedKeyHash::hash(key));

    // The bytes now read "zb", whose own hash is (5 + 98) * 5 + 122 = 637, so 612 can only be the
    // carried value.
    kemb::CachedKey copy(key);
    EXPECT_EQ(612u, kemb::CachedKeyHash::hash(copy));
}

TEST(CachedKeyHashTest, ZeroHashIsRecomputedEveryTime)
{
    // h = 1 * 5 + b is 0 for b = -5; change the byte and the new hash
    // shows that nothing was stored.
    std::string     bytes(1, static_cast<char>(-5));
    kemb::CachedKey key(bytes.data(), 1);
    EXPECT_EQ(0u, kemb::CachedKeyHash::hash(key));
    bytes[0] = 1;
    EXPECT_EQ(6u, kemb::CachedKeyHash::hash(key));
}

TEST(CachedKeyTest, CopiesOwnTheirBytesOnTheirAllocator)
{
    kyrma::TestAllocator ta;
    {
        std::string     bytes = "instrument";
        kemb::CachedKey lookup(bytes.data(), 10, &ta);
        EXPECT_FALSE(lookup.ownsData());
        EXPECT_EQ(0, ta.numBlocksInUse());

        kemb::CachedKey owned(lookup, &ta);
        EXPECT_TRUE(owned.ownsData());
        EXPECT_EQ(1, ta.numBlocksInUse());
        EXPECT_NE(lookup.data(), owned.data());
        bytes[0] = 'X';
        EXPECT_EQ("instrument", owned.view());

        // The block changes hands without a new allocation, so the count stays at 1.
        kemb::CachedKey moved(std::move(owned));
        EXPECT_TRUE(moved.ownsData());
        EXPECT_EQ(0, owned.length());
        EXPECT_EQ(1, ta.numBlocksInUse());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

TEST(CachedKeyTest, ServesAsAnUnorderedMapKey)
{
    std::unordered_map<kemb::CachedKey, int, kemb::CachedKeyHash> table;
    const char *names[] = {"bid", "ask", "last", "a-longer-key-than-16"};
    for (int i = 0; i < 4; ++i) {
        kemb::CachedKey probe(names[i], static_cast<int>(strlen(names[i])));
        // The inner copy owns its bytes and is then moved into the table, so no entry depends on
        // the probe's memory.
        table.emplace(kemb::CachedKey(probe), i);
    }
    for (int i = 0; i < 4; ++i) {
        const std::string copy = names[i];   // other bytes, same text
        kemb::CachedKey   probe(copy.data(), static_cast<int>(copy.size()));
        auto              it = table.find(probe);
        ASSERT_NE(table.end(), it) << names[i];
        EXPECT_EQ(i, it->second);
    }
    // A prefix of "bid": equal keys must also have equal lengths.
    kemb::CachedKey absent("bi", 2);
    EXPECT_EQ(table.end(), table.find(absent));
}

}  // close unnamed namespace
