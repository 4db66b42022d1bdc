#include <tukxi_runblocks.h>

#include <tukxi_indexmap.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <numeric>
#include <random>
#include <vector>

namespace tukxi_runblocks_t {
namespace {

using tukxi::IndexMap;
using tukxi::RunBlocks;

std::vector<int> indexesOf(const RunBlocks &blocks, kyrma::Allocator *allocator)
{
    IndexMap map(allocator);
    blocks.appendTo(&map);
    std::pmr::vector<int> out;
    map.toIndexes(&out);
    return std::vector<int>(out.begin(), out.end());
}

TEST(RunBlocksTest, EditsGiveTheMappingOfTheExample)
{
    RunBlocks rows;
    rows.assignIdentity(5);
    rows.remove(1, 2);
    EXPECT_EQ((std::vector<int>{0, 3, 4}), indexesOf(rows, nullptr));
    rows.insertNew(1, 1);
    EXPECT_EQ((std::vector<int>{0, -1, 3, 4}), indexesOf(rows, nullptr));
    rows.insertNew(4, 2);
    rows.remove(0, 1);
    EXPECT_EQ((std::vector<int>{-1, 3, 4, -1, -1}), indexesOf(rows, nullptr));
    EXPECT_EQ(5, rows.totalSize());
}

TEST(RunBlocksTest, TheMapJoinsRunsThatContinueEachOther)
{
    RunBlocks rows;
    rows.assignIdentity(6);
    rows.insertNew(3, 1);
    rows.remove(3, 1);  // back to the identity
    IndexMap map(6, nullptr);
    map.releaseRuns();
    rows.appendTo(&map);
    ASSERT_EQ(1, map.numRuns());
    EXPECT_EQ((IndexMap::Run{0, 6, 0}), map.run(0));
}

// Long random sequences of inserts and deletes of one or more positions,
// at sizes that split blocks many times over and empty them again, give
// what the same edits give on a plain vector.
TEST(RunBlocksTest, RandomEditsEqualAVector)
{
    std::mt19937         rng(8812);
    kyrma::TestAllocator ta;
    for (int round = 0; round < 40; ++round) {
        const int        size = int(rng() % 300);
        RunBlocks        rows(&ta);
        std::vector<int> plain(size);
        std::iota(plain.begin(), plain.end(), 0);
        rows.assignIdentity(size);
        for (int step = 0; step < 1500; ++step) {
            const int n = int(plain.size());
            if (rng() % 2 || n == 0) {
                const int position = int(rng() % (n + 1));
                const int count    = 1 + int(rng() % (rng() % 8 ? 1 : 5));
                rows.insertNew(position, count);
                plain.insert(plain.begin() + position, count, -1);
            }
            else {
                const int position = int(rng() % n);
                const int count    = 1 + int(rng() % std::min(n - position,
                                                           rng() % 8 ? 1 : 40));
                rows.remove(position, count);
                plain.erase(plain.begin() + position,
                            plain.begin() + position + count);
            }
            ASSERT_EQ(int(plain.size()), rows.totalSize());
            if (step % 50 == 0) {
                ASSERT_EQ(plain, indexesOf(rows, &ta))
                    << "round " << round << " step " << step;
            }
        }
        ASSERT_EQ(plain, indexesOf(rows, &ta)) << "round " << round;
        rows.assignIdentity(3);  // the blocks of before are reused
        ASSERT_EQ((std::vector<int>{0, 1, 2}), indexesOf(rows, &ta));
    }
    EXPECT_EQ(0, ta.numMismatches());
}

// A failed request leaves no block lost: whatever edit it cuts short, every
// block the list took is freed with it (the list's contents after the
// failure are not promised).  Runs of single inserts between kept rows fill
// and split blocks; the allocator fails from its k-th request on, for every
// k until the edits get through, and a list of blocks of before is
// assigned again too.
TEST(RunBlocksTest, AFailedRequestLosesNoBlock)
{
    for (const bool reused : {false, true}) {
        int failures = 0;
        for (int k = 0;; ++k) {
            ASSERT_LT(k, 1000) << "never got through";
            kyrma::TestAllocator ta;
            bool                 threw = false;
            {
                RunBlocks rows(&ta);
                if (reused) {
                    rows.assignIdentity(500);
                    for (int i = 0; i < 200; ++i) {
                        rows.insertNew(2 * i + 1, 1);
                    }
                }
                ta.setAllocationLimit(k);
                try {
                    rows.assignIdentity(400);
                    for (int i = 0; i < 300; ++i) {
                        rows.insertNew(2 * i + 1, 1);
                    }
                }
                catch (const std::bad_alloc &) {
                    threw = true;
                }
                ta.setAllocationLimit(-1);
            }
            EXPECT_EQ(0, ta.numBlocksInUse()) << (reused ? "reused, " : "") << k;
            EXPECT_EQ(0, ta.numMismatches()) << k;
            if (::testing::Test::HasFailure() || !threw) {
                break;
            }
            ++failures;
        }
        EXPECT_LT(0, failures) << "never reached the allocator";
    }
}

// Random mappings (kept indexes in order, with deletes between and new
// positions among them) assigned as indexes, of four bytes or two, read
// back the same, through the map and copied out in either width, in as
// many runs as they have; random edits
// after them, which split the blocks they were written in, stay equal to
// the same edits on a plain vector.
TEST(RunBlocksTest, AssignedIndexesReadBackAndTakeEdits)
{
    std::mt19937         rng(31337);
    kyrma::TestAllocator ta;
    RunBlocks            rows(&ta);
    for (int round = 0; round < 60; ++round) {
        std::vector<int> plain;
        const int        base = int(rng() % 2000);
        int              runs = 0;
        for (int index = 0; index < base; ++index) {
            if (rng() % 6 == 0) {
                for (int k = int(rng() % 3); k > 0; --k) {
                    runs += plain.empty() || plain.back() != -1;
                    plain.push_back(-1);
                }
            }
            if (rng() % 5 != 0) {
                runs += plain.empty() || plain.back() != index - 1 || index == 0;
                plain.push_back(index);
            }
        }
        if (round % 2) {
            rows.assignFromIndexes(plain.data(), int(plain.size()));
        }
        else {
            const std::vector<std::int16_t> narrow(plain.begin(), plain.end());
            rows.assignFromIndexes(narrow.data(), int(narrow.size()));
        }
        ASSERT_EQ(int(plain.size()), rows.totalSize()) << "round " << round;
        ASSERT_EQ(runs, rows.numRuns()) << "round " << round;
        ASSERT_EQ(plain, indexesOf(rows, &ta)) << "round " << round;
        std::vector<int> copied(plain.size() + 1, 7);
        rows.copyIndexesTo(copied.data());
        EXPECT_EQ(7, copied.back()) << "round " << round;  // nothing past the end
        copied.pop_back();
        ASSERT_EQ(plain, copied) << "round " << round;
        std::vector<std::int16_t> narrow(plain.size());
        rows.copyIndexesTo(narrow.data());
        ASSERT_EQ(std::vector<std::int16_t>(plain.begin(), plain.end()), narrow)
            << "round " << round;
        for (int step = 0; step < 300; ++step) {
            const int n = int(plain.size());
            if (rng() % 2 || n == 0) {
                const int position = int(rng() % (n + 1));
                rows.insertNew(position, 1);
                plain.insert(plain.begin() + position, -1);
            }
            else {
                const int position = int(rng() % n);
                rows.remove(position, 1);
                plain.erase(plain.begin() + position);
            }
        }
        ASSERT_EQ(plain, indexesOf(rows, &ta)) << "round " << round;
    }
    rows.assignFromIndexes(static_cast<const int *>(nullptr), 0);
    EXPECT_EQ(0, rows.totalSize());
    EXPECT_EQ(0, rows.numRuns());
    EXPECT_EQ(0, ta.numMismatches());
}

}  // namespace
}  // namespace tukxi_runblocks_t
