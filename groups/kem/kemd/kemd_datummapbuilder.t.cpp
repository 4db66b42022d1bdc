/*
 * Checks the builder through the maps it commits and the allocator it draws from. A test allocator
 * counts blocks, records request sizes and can be told to fail, so leaks and growth steps are
 * visible as well as contents. The maps only refer to the tests' own key strings, so those strings
 * have to live as long as the maps are read.
 */
#include <kemd_datummapbuilder.h>

#include <kemd_datum.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory_resource>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace {

using kemd::Datum;
using kemd::DatumMapBuilder;
using kemd::DatumMapEntry;
using kemd::DatumMapRef;

const std::uint64_t k_MAP_WORD = 0x7FFF000000000000ULL;  // extended kind 0

std::vector<std::string> keysOf(const DatumMapRef &map)
{
    std::vector<std::string> keys;
    for (const DatumMapEntry &entry : map) {
        keys.emplace_back(entry.key());
    }
    return keys;
}

// The initializer list runs commit first and sortAndCommit second, so the second call meets a
// builder that has already committed, and the sort gets a null block. Nothing was allocated, so
// the maps need no destroy.
TEST(DatumMapBuilderTest, CommitWithoutItemsGivesTheEmptyMap)
{
    kyrma::TestAllocator ta;
    DatumMapBuilder      builder(0, &ta);
    for (const Datum map : {builder.commit(), builder.sortAndCommit()}) {
        EXPECT_EQ(k_MAP_WORD, map.word());
        EXPECT_EQ(nullptr, map.pointer());
        EXPECT_EQ(Datum::e_MAP, map.type());
        const DatumMapRef view = map.theMap();
        EXPECT_EQ(nullptr, view.data());
        EXPECT_EQ(0, view.size());
        EXPECT_FALSE(view.isSorted());
        EXPECT_FALSE(view.ownsKeys());
        EXPECT_EQ(nullptr, view.find("a"));
    }
    EXPECT_EQ(0, ta.numAllocations());
}

TEST(DatumMapBuilderTest, CommitKeepsTheOrderAndTheCallersKeys)
{
    kyrma::TestAllocator ta;
    const std::string    keys[] = {"zeta", "alpha", "mid"};
    DatumMapBuilder      builder(0, &ta);
    for (int i = 0; i < 3; ++i) {
        builder.pushBack(keys[i], Datum::createInteger(i));
    }
    // Three appends grow the room to 1, 2 and then 4 entries, so the requests are (1 + 1) * 32 =
    // 64, (2 + 1) * 32 = 96 and (4 + 1) * 32 = 160 bytes.
    EXPECT_EQ(3, builder.size());
    EXPECT_EQ(4, builder.capacity());
    // A block is a header entry plus the capacity, 32 bytes an entry.
    EXPECT_EQ((std::vector<std::size_t>{64, 96, 160}), ta.allocationSizes());

    const Datum map = builder.commit();
    EXPECT_EQ(k_MAP_WORD, map.word());
    const DatumMapRef view = map.theMap();
    EXPECT_EQ((std::vector<std::string>{"zeta", "alpha", "mid"}),
              keysOf(view));
    EXPECT_FALSE(view.isSorted());
    EXPECT_FALSE(view.ownsKeys());
    for (int i = 0; i < 3; ++i) {
        // The entries point at the caller's bytes.
        EXPECT_EQ(keys[i].data(), view[i].key().data());
        ASSERT_NE(nullptr, view.find(keys[i]));
        EXPECT_EQ(i, view.find(keys[i])->theInteger());
    }
    // A prefix of a stored key and a key one byte longer both miss: a match needs equal length
    // too.
    EXPECT_EQ(nullptr, view.find("zet"));
    EXPECT_EQ(nullptr, view.find("zetaa"));
    Datum::destroy(map, &ta);
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(DatumMapBuilderTest, SortAndCommitOrdersByKey)
{
    kyrma::TestAllocator ta;
    DatumMapBuilder      builder(0, &ta);
    // The values number the appends while the keys sort to a, ab, b, so a value that did not move
    // with its key would show below.
    builder.pushBack("b", Datum::createInteger(1));
    builder.pushBack("a", Datum::createInteger(2));
    builder.pushBack("ab", Datum::createInteger(3));
    const Datum       map  = builder.sortAndCommit();
    const DatumMapRef view = map.theMap();
    EXPECT_EQ((std::vector<std::string>{"a", "ab", "b"}), keysOf(view));
    EXPECT_TRUE(view.isSorted());
    EXPECT_EQ(1, view.findSorted("b")->theInteger());
    EXPECT_EQ(2, view.findSorted("a")->theInteger());
    EXPECT_EQ(3, view.findSorted("ab")->theInteger());
    // The misses fall in different places: "c" after the last key, "" before the first, "aa"
    // between "a" and "ab".
    EXPECT_EQ(nullptr, view.findSorted("c"));
    EXPECT_EQ(nullptr, view.findSorted(""));
    EXPECT_EQ(nullptr, view.findSorted("aa"));
    EXPECT_EQ(3, view.find("ab")->theInteger());
    Datum::destroy(map, &ta);
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(DatumMapBuilderTest, KeyOrderIsUnsignedBytesThenLength)
{
    // "\x80" is above "\x7f" as an unsigned byte (below it as a signed
    // char); a prefix sorts before the longer key; the empty key first.
    const std::string in[] = {std::string("\x80", 1), "b", std::string("\x7f"),
                              "", "ba", std::string("a\0", 2), "a"};
    // The key with a NUL needs its length spelled out; built from the bare literal it would stop
    // at the NUL and become a second "a".
    const std::vector<std::string> sorted = {"",
                                             "a",
                                             std::string("a\0", 2),
                                             "b",
                                             "ba",
                                             std::string("\x7f"),
                                             std::string("\x80", 1)};
    kyrma::TestAllocator ta;
    DatumMapBuilder      builder(0, &ta);
    // The reference matters: the builder keeps a view of each string's bytes, and a copy made per
    // iteration would be gone before the map is read.
    for (const std::string &key : in) {
        builder.pushBack(key, Datum::createBoolean(true));
    }
    const Datum       map  = builder.sortAndCommit();
    const DatumMapRef view = map.theMap();
    EXPECT_EQ(sorted, keysOf(view));
    for (const std::string &key : sorted) {
        EXPECT_NE(nullptr, view.findSorted(key)) << key.size();
    }
    Datum::destroy(map, &ta);
}

TEST(DatumMapBuilderTest, SortedAndUnsortedSearchAgreeOnManyKeys)
{
    kyrma::TestAllocator     ta;
    std::mt19937             random(7);
    std::vector<std::string> keys;
    for (int i = 0; i < 300; ++i) {
        keys.push_back(std::to_string(random() % 100000));
    }
    DatumMapBuilder unsortedBuilder(0, &ta), sortedBuilder(0, &ta);
    // The key vector is complete before the first append, because a later reallocation could move
    // short strings and leave the entries' views dangling.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        unsortedBuilder.pushBack(keys[i], Datum::createInteger(int(i)));
        sortedBuilder.pushBack(keys[i], Datum::createInteger(int(i)));
    }
    const Datum unsorted = unsortedBuilder.commit();
    const Datum sorted   = sortedBuilder.sortAndCommit();
    const std::vector<std::string> order = keysOf(sorted.theMap());
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    // At most 300 of the 100000 possible values are stored, so a probe has about a 0.3% chance to
    // hit; the two searches must agree on misses as well as hits.
    for (int probe = 0; probe < 2000; ++probe) {
        const std::string key   = std::to_string(random() % 100000);
        const Datum      *found = sorted.theMap().find(key);
        const Datum      *first = unsorted.theMap().find(key);
        ASSERT_EQ(first == nullptr, found == nullptr) << key;
        if (found) {
            // Duplicates may sort in any order; the key matches either way.
            EXPECT_EQ(key, keys[std::size_t(found->theInteger())]);
            EXPECT_EQ(key, keys[std::size_t(first->theInteger())]);
            // The unsorted search finds the first in appended order.
            EXPECT_EQ(std::find(keys.begin(), keys.end(), key)
                          - keys.begin(),
                      first->theInteger());
        }
    }
    Datum::destroy(unsorted, &ta);
    Datum::destroy(sorted, &ta);
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(DatumMapBuilderTest, AppendTakesAWholeEntry)
{
    kyrma::TestAllocator ta;
    DatumMapBuilder      builder(1, &ta);
    // The constructor has already allocated the block, header entry included: 2 * 32 = 64 bytes.
    // The check precedes the append because copying the string may allocate from the same
    // allocator.
    EXPECT_EQ((std::vector<std::size_t>{64}), ta.allocationSizes());
    builder.append(DatumMapEntry("key", Datum::copyString("a long value",
                                                          &ta)));
    const Datum map = builder.commit();
    EXPECT_EQ("a long value", map.theMap().find("key")->theString());
    Datum::destroy(map, &ta);
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(DatumMapBuilderTest, UncommittedValuesAreDestroyedOnceAndKeysNever)
{
    // Separate allocators keep the two ownerships apart: the values must drop to zero blocks,
    // while the key memory must stay at the count taken before the builder existed.
    kyrma::TestAllocator       values;
    kyrma::TestAllocator       keyMemory;
    std::pmr::vector<std::pmr::string> keys(&keyMemory);
    for (int i = 0; i < 5; ++i) {
        keys.emplace_back("a key long enough to allocate " + std::to_string(i));
    }
    const std::int64_t keyBlocks = keyMemory.numBlocksInUse();
    {
        DatumMapBuilder builder(0, &values);
        // Five appends outgrow the block repeatedly, so the destructor has to release values that
        // were relocated on the way.
        for (const auto &key : keys) {
            builder.pushBack(key, Datum::copyString(key, &values));
        }
    }
    EXPECT_EQ(0, values.numBlocksInUse());
    EXPECT_EQ(0, values.numMismatches());
    EXPECT_EQ(keyBlocks, keyMemory.numBlocksInUse());
    EXPECT_EQ("a key long enough to allocate 4", keys[4]);
}

TEST(DatumMapBuilderTest, AllocationFailureLeavesBuilderAndValueAlone)
{
    kyrma::TestAllocator ta;
    DatumMapBuilder      builder(0, &ta);
    builder.pushBack("one", Datum::copyString("first value", &ta));
    const Datum mine = Datum::copyString("second value", &ta);
    // The block has room for one entry and holds one, so the next append must allocate and the
    // limit of 0 makes it fail. The value was made beforehand, so the failure comes from growth,
    // not from the copy.
    ta.setAllocationLimit(0);
    EXPECT_THROW(builder.pushBack("two", mine), std::bad_alloc);
    ta.setAllocationLimit(-1);
    EXPECT_EQ(1, builder.size());
    EXPECT_EQ(1, builder.capacity());
    const Datum map = builder.commit();
    EXPECT_EQ((std::vector<std::string>{"one"}), keysOf(map.theMap()));
    Datum::destroy(map, &ta);
    // The builder never took this value over, so the map's destruction did not release it.
    Datum::destroy(mine, &ta);
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

TEST(DatumMapBuilderTest, SizeZeroBlockReadsAsNotOwningKeys)
{
    // A block whose header says "owns keys" but holds no entry.
    alignas(8) unsigned char block[32] = {};
    block[4] = 1;
    block[5] = 1;
    // The kind in the word claims owned keys as well, yet a size of zero makes the view report
    // none, while the sorted mark still shows. The block is on the stack, so this datum must not
    // be destroyed.
    const Datum map = Datum::fromRepresentation(
        Datum::extendedWord(Datum::e_EXT_MAP_OWNING_KEYS, 0), block);
    const DatumMapRef view = map.theMap();
    EXPECT_EQ(0, view.size());
    EXPECT_TRUE(view.isSorted());
    EXPECT_FALSE(view.ownsKeys());
}

}  // namespace
