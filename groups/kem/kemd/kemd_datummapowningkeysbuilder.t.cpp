/*
 * Checks the builder through a counting test allocator: the block sizes requested show how both
 * capacities grow, and the number of blocks left in use shows that values and keys are released
 * exactly once. The committed maps are also read back, for key order, lookup and the position of
 * the key bytes inside the block. Two helpers serve these checks, one copying the keys out and one
 * comparing addresses.
 */
#include <kemd_datummapowningkeysbuilder.h>

#include <kemd_datum.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

namespace {

using kemd::Datum;
using kemd::DatumMapEntry;
using kemd::DatumMapOwningKeysBuilder;
using kemd::DatumMapRef;

// The word expected of the committed maps checked here, whether empty, filled or sorted, so
// neither the size nor the order shows in it.
const std::uint64_t k_OWNING_MAP_WORD = 0x7FFF000100000000ULL;

std::vector<std::string> owningKeysOf(const DatumMapRef &map)
{
    std::vector<std::string> keys;
    for (const DatumMapEntry &entry : map) {
        keys.emplace_back(entry.key());
    }
    return keys;
}

// Whether every key of `map` lies in the block's key area, which follows
// `capacity` entries, and the keys are back to back in entry order.
void expectKeysInKeyArea(const Datum &map, int capacity, int keyCapacity)
{
    // The entries are preceded by a header as large as one entry, hence the `+ 1`: with 32-byte
    // entries and a capacity of 4 the keys start at byte 160.
    const char *area = static_cast<const char *>(map.pointer())
                       + (capacity + 1) * sizeof(DatumMapEntry);
    const char *next = area;
    for (const DatumMapEntry &entry : map.theMap()) {
        // Addresses are compared, not text: a key must begin exactly where the one before it
        // ended, and an empty key moves `next` by nothing.
        EXPECT_EQ(next, entry.key().data()) << entry.key();
        next += entry.key().size();
    }
    EXPECT_LE(next, area + keyCapacity);
}

// With nothing appended there is no block, so the map has a null pointer, its view does not report
// owned keys, and there is nothing to destroy.
TEST(DatumMapOwningKeysBuilderTest, CommitWithoutItemsGivesTheEmptyMap)
{
    kyrma::TestAllocator      ta;
    DatumMapOwningKeysBuilder builder(0, 0, &ta);
    const Datum               map = builder.commit();
    EXPECT_EQ(k_OWNING_MAP_WORD, map.word());
    EXPECT_EQ(nullptr, map.pointer());
    EXPECT_EQ(Datum::e_MAP, map.type());
    EXPECT_EQ(0, map.theMap().size());
    EXPECT_FALSE(map.theMap().ownsKeys());
    EXPECT_EQ(0, ta.numAllocations());
}

TEST(DatumMapOwningKeysBuilderTest, BothCapacitiesDouble)
{
    kyrma::TestAllocator      ta;
    DatumMapOwningKeysBuilder builder(0, 0, &ta);
    // The second push needs 1 + 2 = 3 key bytes, which takes the key capacity from 1 past 2 to 4;
    // the third needs 3 + 3 = 6 and gets 8.
    struct {
        const char *key;
        int         capacity;
        int         keyCapacity;
    } steps[] = {{"a", 1, 1}, {"cd", 2, 4}, {"efg", 4, 8}};
    for (const auto &step : steps) {
        builder.pushBack(step.key, Datum::createInteger(1));
        EXPECT_EQ(step.capacity, builder.capacity()) << step.key;
        EXPECT_EQ(step.keyCapacity, builder.keyCapacity()) << step.key;
    }
    // The blocks come to 2 * 32 + 1 = 65, rounded to 72, then 3 * 32 + 4 = 100, rounded to 104,
    // and 5 * 32 + 8 = 168, which needs no rounding.
    EXPECT_EQ(6, builder.keyBytesUsed());
    // Header, entries and key area, rounded up to a multiple of 8.
    EXPECT_EQ((std::vector<std::size_t>{72, 104, 168}), ta.allocationSizes());
    // Each growth must have freed the block before it, so only the newest remains.
    EXPECT_EQ(1, ta.numBlocksInUse());

    const Datum map = builder.commit();
    EXPECT_EQ(k_OWNING_MAP_WORD, map.word());
    EXPECT_EQ((std::vector<std::string>{"a", "cd", "efg"}),
              owningKeysOf(map.theMap()));
    EXPECT_TRUE(map.theMap().ownsKeys());
    EXPECT_FALSE(map.theMap().isSorted());
    expectKeysInKeyArea(map, 4, 8);
    Datum::destroy(map, &ta);
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

TEST(DatumMapOwningKeysBuilderTest, KeysAreCopiesThatSurviveTheCaller)
{
    kyrma::TestAllocator      ta;
    DatumMapOwningKeysBuilder builder(0, 0, &ta);
    std::vector<std::string>  expected;
    for (int i = 0; i < 40; ++i) {
        // 7919 leaves 41 modulo the prime 101, so the 40 keys are distinct but out of order; the
        // lookups below rely on there being no duplicates.
        std::string key = "key number " + std::to_string(i * 7919 % 101);
        builder.pushBack(key, Datum::createInteger(i));
        expected.push_back(key);
        key.assign(key.size(), 'X');  // the caller's bytes change
    }
    const Datum map = builder.commit();
    EXPECT_EQ(expected, owningKeysOf(map.theMap()));
    // The entry capacity doubles from 1 to 64 for 40 entries. After the commit `keyCapacity()` is
    // 0, so the bound is 1024 bytes, enough for 40 keys of at most 14 bytes.
    expectKeysInKeyArea(map, 64, builder.keyCapacity() + 1024);
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(i, map.theMap().find(expected[std::size_t(i)])->theInteger());
    }
    Datum::destroy(map, &ta);
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(DatumMapOwningKeysBuilderTest, ConstructorAllocatesOnlyWithBothCapacities)
{
    // Sizes are header plus entries at 32 bytes each, plus key bytes, rounded up to 8. For
    // capacities 2 and 0, pushing "abc" grows the key area to 4: 96 + 4 = 100 becomes 104.
    struct {
        int         mapCapacity;
        int         keyCapacity;
        std::size_t firstBlock;  // 0: none at construction
        std::size_t afterPush;   // the block after pushing "abc"
    } cases[] = {
        {2, 16, (3 * 32 + 16 + 7) & ~7, 0},
        {2, 0, 0, (3 * 32 + 4 + 7) & ~7},   // growth starts at 2 and 0
        {0, 16, 0, (2 * 32 + 16 + 7) & ~7}, // at 0 and 16
        {0, 0, 0, (2 * 32 + 4 + 7) & ~7},
    };
    for (const auto &c : cases) {
        kyrma::TestAllocator ta;
        {
            // The inner scope ends the builder without a commit, so its destructor has to free the
            // block before the count is checked.
            DatumMapOwningKeysBuilder builder(c.mapCapacity, c.keyCapacity,
                                              &ta);
            std::vector<std::size_t> expected;
            if (c.firstBlock) {
                expected.push_back(c.firstBlock);
            }
            EXPECT_EQ(expected, ta.allocationSizes())
                << c.mapCapacity << " " << c.keyCapacity;
            builder.pushBack("abc", Datum::createNull());
            // A zero here means that the push fitted into the block made at construction, so no
            // further request may appear.
            if (c.afterPush) {
                expected.push_back(c.afterPush);
            }
            EXPECT_EQ(expected, ta.allocationSizes())
                << c.mapCapacity << " " << c.keyCapacity;
        }
        EXPECT_EQ(0, ta.numBlocksInUse());
    }
}

// A key that is a prefix of another sorts first, so "a" comes before "ab". The lookups show that
// each value moved together with its key.
TEST(DatumMapOwningKeysBuilderTest, SortAndCommitSortsTheEntries)
{
    kyrma::TestAllocator      ta;
    DatumMapOwningKeysBuilder builder(0, 0, &ta);
    builder.pushBack("b", Datum::createInteger(1));
    builder.pushBack("a", Datum::createInteger(2));
    builder.pushBack("ab", Datum::createInteger(3));
    const Datum       map  = builder.sortAndCommit();
    const DatumMapRef view = map.theMap();
    EXPECT_EQ(k_OWNING_MAP_WORD, map.word());
    EXPECT_EQ((std::vector<std::string>{"a", "ab", "b"}), owningKeysOf(view));
    EXPECT_TRUE(view.isSorted());
    EXPECT_TRUE(view.ownsKeys());
    EXPECT_EQ(1, view.find("b")->theInteger());
    EXPECT_EQ(2, view.find("a")->theInteger());
    EXPECT_EQ(3, view.find("ab")->theInteger());
    EXPECT_EQ(nullptr, view.find("c"));
    Datum::destroy(map, &ta);
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(DatumMapOwningKeysBuilderTest, EmptyKeysTakeNoKeyBytes)
{
    kyrma::TestAllocator      ta;
    DatumMapOwningKeysBuilder builder(0, 0, &ta);
    builder.pushBack("", Datum::createInteger(1));
    builder.pushBack("x", Datum::createInteger(2));
    builder.pushBack("", Datum::createInteger(3));
    // The last key is empty but still points behind "x", so the used bytes come out as 1 and not
    // 0.
    EXPECT_EQ(1, builder.keyBytesUsed());
    EXPECT_EQ(1, builder.keyCapacity());
    const Datum map = builder.commit();
    EXPECT_EQ((std::vector<std::string>{"", "x", ""}), owningKeysOf(map.theMap()));
    // Both empty keys are kept, and the lookup in this unsorted map finds the one appended first.
    EXPECT_EQ(1, map.theMap().find("")->theInteger());
    Datum::destroy(map, &ta);
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(DatumMapOwningKeysBuilderTest, UncommittedValuesAreDestroyed)
{
    kyrma::TestAllocator ta;
    {
        DatumMapOwningKeysBuilder builder(0, 0, &ta);
        // Nine entries pass through the capacities 1, 2, 4, 8 and 16, so values that were moved
        // several times must still be destroyed just once.
        for (int i = 0; i < 9; ++i) {
            builder.pushBack("k" + std::to_string(i),
                             Datum::copyString("value " + std::to_string(i),
                                               &ta));
        }
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

TEST(DatumMapOwningKeysBuilderTest, AllocationFailureLeavesBuilderAndValueAlone)
{
    kyrma::TestAllocator      ta;
    DatumMapOwningKeysBuilder builder(0, 0, &ta);
    builder.pushBack("one", Datum::copyString("first value", &ta));
    // Made before the limit is set, so that the only allocation that can fail is the builder's
    // own.
    const Datum mine = Datum::copyString("second value", &ta);
    ta.setAllocationLimit(0);
    // One entry fills the capacity of 1, and 3 + 3 = 6 key bytes exceed 4, so this push has to
    // allocate.
    EXPECT_THROW(builder.pushBack("two", mine), std::bad_alloc);
    ta.setAllocationLimit(-1);
    EXPECT_EQ(1, builder.size());
    EXPECT_EQ(1, builder.capacity());
    EXPECT_EQ(4, builder.keyCapacity());
    EXPECT_EQ(3, builder.keyBytesUsed());
    const Datum map = builder.commit();
    EXPECT_EQ((std::vector<std::string>{"one"}), owningKeysOf(map.theMap()));
    EXPECT_EQ("first value", map.theMap().find("one")->theString());
    Datum::destroy(map, &ta);
    // The failed push did not take the value over, so the test destroys it itself.
    Datum::destroy(mine, &ta);
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

}  // namespace
