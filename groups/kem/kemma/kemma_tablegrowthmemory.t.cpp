#include <kemma_tablegrowthmemory.h>

#include <kyrma_testallocator.h>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory_resource>
#include <new>
#include <string>
#include <utility>

namespace kemma_tablegrowthmemory_test {
namespace {

using kemma::TableGrowthMemory;

typedef absl::flat_hash_set<std::uint32_t, absl::Hash<std::uint32_t>, std::equal_to<std::uint32_t>,
                            std::pmr::polymorphic_allocator<std::uint32_t>>
    Set;
typedef absl::flat_hash_map<std::uint64_t, std::pair<void *, void *>, absl::Hash<std::uint64_t>,
                            std::equal_to<std::uint64_t>,
                            std::pmr::polymorphic_allocator<
                                std::pair<const std::uint64_t, std::pair<void *, void *>>>>
    Map;

// After `prepareInsert` no insert needs the allocator: with every later
// request refused, each insert still goes in, through every growth of the
// table, first with nothing erased, then with every third erased again
// (erased slots it may reuse in place or that make it grow early), for
// slots of 4 and 24 bytes.  A block held is given back with the memory.
template <class TABLE, class INSERT>
void insertWithNoAllocationLeft(const char *name, const INSERT &insert)
{
    kyrma::TestAllocator allocator;
    {
        TableGrowthMemory memory(&allocator);
        TABLE             table(&memory);
        std::size_t       expected = 0;
        for (std::uint32_t i = 0; i < 3000; ++i) {
            memory.prepareInsert(table);
            allocator.setAllocationLimit(0);
            ASSERT_NO_THROW(insert(&table, i)) << name << " " << i;
            allocator.setAllocationLimit(-1);
            ++expected;
            if (i >= 1500 && i % 3 == 0) {
                table.erase(i);
                memory.noteErase(table);
                --expected;
            }
            ASSERT_EQ(expected, table.size()) << name << " " << i;
        }
        for (std::uint32_t i = 0; i < 3000; ++i) {
            ASSERT_EQ(i < 1500 || i % 3 != 0, table.contains(i)) << name << " " << i;
        }
        // Cleared, then filled again.
        table.clear();
        memory.noteCleared();
        for (std::uint32_t i = 0; i < 500; ++i) {
            memory.prepareInsert(table);
            allocator.setAllocationLimit(0);
            ASSERT_NO_THROW(insert(&table, i)) << name << " " << i;
            allocator.setAllocationLimit(-1);
        }
        ASSERT_EQ(500u, table.size()) << name;
    }
    EXPECT_EQ(0, allocator.numBlocksInUse()) << name;
    EXPECT_EQ(0, allocator.numMismatches()) << name;
}

TEST(TableGrowthMemoryTest, AnInsertAfterPreparingAllocatesNothingThatCanFail)
{
    insertWithNoAllocationLeft<Set>("set", [](Set *set, std::uint32_t i) { set->insert(i); });
    insertWithNoAllocationLeft<Map>("map", [](Map *map, std::uint32_t i) {
        (*map)[i] = std::make_pair(nullptr, map);
    });
}

// A preparation whose allocation fails leaves the table as it was and holds
// nothing; the table then grows as usual.  Many preparations find the
// table with room and take nothing, so fail nothing.
TEST(TableGrowthMemoryTest, APreparationThatFailsChangesNothing)
{
    kyrma::TestAllocator allocator;
    {
        TableGrowthMemory memory(&allocator);
        Set               set(&memory);
        int               failed = 0;
        for (std::uint32_t i = 0; i < 200; ++i) {
            allocator.setAllocationLimit(0);
            bool threw = false;
            try {
                memory.prepareInsert(set);
            }
            catch (const std::bad_alloc &) {
                threw = true;
            }
            allocator.setAllocationLimit(-1);
            if (threw) {
                ++failed;
                EXPECT_FALSE(memory.holdsBlock()) << i;
                ASSERT_EQ(std::size_t(i), set.size()) << i;
                for (std::uint32_t j = 0; j < i; ++j) {
                    ASSERT_TRUE(set.contains(j)) << i << " " << j;
                }
            }
            set.insert(i);
            ASSERT_EQ(std::size_t(i + 1), set.size());
        }
        for (std::uint32_t i = 0; i < 200; ++i) {
            ASSERT_TRUE(set.contains(i)) << i;
        }
        EXPECT_LT(0, failed);
        EXPECT_GT(150, failed);
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
    EXPECT_EQ(0, allocator.numMismatches());
}

}  // namespace
}  // namespace kemma_tablegrowthmemory_test
