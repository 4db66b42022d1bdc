#include <tukxi_insertdeletemap.h>

#include <tukxi_indexmap.h>
#include <tukxi_rowpermutation.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

namespace tukxi_insertdeletemap_t {
namespace {

using tukt::IndexRange;
using tukxi::IndexMap;
using tukxi::InsertDeleteMap;

std::vector<int> indexesOf(const InsertDeleteMap &rows, kyrma::Allocator *allocator)
{
    IndexMap map(allocator);
    rows.appendTo(&map);
    std::pmr::vector<int> out;
    map.toIndexes(&out);
    return std::vector<int>(out.begin(), out.end());
}

struct Changes {
    std::pmr::vector<IndexRange> deletes, inserts;
};

Changes changesOf(const InsertDeleteMap &rows)
{
    Changes changes;
    rows.addChanges(&changes.deletes, &changes.inserts);
    return changes;
}

// What the general derivation gives for the mapping `plain` of a base list
// of `baseSize` entries.
Changes derived(int baseSize, const std::vector<int> &plain)
{
    tukxi::RowPermutation permutation;
    permutation.setMapping(baseSize, plain);
    Changes changes;
    permutation.addDeletes(&changes.deletes);
    permutation.addInserts(&changes.inserts);
    return changes;
}

TEST(InsertDeleteMapTest, EditsGiveTheMappingAndChangesOfTheExample)
{
    for (const int limit : {0, 4, 64}) {
        InsertDeleteMap rows(limit, nullptr);
        rows.assignIdentity(5);
        rows.remove(1, 2);
        rows.insertNew(1, 1);
        EXPECT_EQ((std::vector<int>{0, -1, 3, 4}), indexesOf(rows, nullptr)) << limit;
        EXPECT_EQ(4, rows.totalSize());
        const Changes changes = changesOf(rows);
        EXPECT_EQ((std::pmr::vector<IndexRange>{{1, 2}}), changes.deletes) << limit;
        EXPECT_EQ((std::pmr::vector<IndexRange>{{1, 1}}), changes.inserts) << limit;
    }
}

// The parts come in the normal form: maximal, descending, the tail of the
// base list deleted, appended after what the lists held, an unchanged
// mapping giving nothing.
TEST(InsertDeleteMapTest, ChangesAreInTheNormalForm)
{
    InsertDeleteMap rows(64, nullptr);
    rows.assignIdentity(10);
    EXPECT_TRUE(changesOf(rows).deletes.empty());
    EXPECT_TRUE(changesOf(rows).inserts.empty());
    rows.insertNew(4, 1);
    rows.remove(4, 1);  // back to the identity
    EXPECT_TRUE(changesOf(rows).deletes.empty());
    EXPECT_TRUE(changesOf(rows).inserts.empty());
    rows.remove(8, 2);     // 0..7
    rows.insertNew(8, 2);  // 0..7 -1 -1
    rows.remove(2, 1);     // 0 1 3..7 -1 -1
    rows.remove(2, 1);     // 0 1 4..7 -1 -1
    rows.insertNew(0, 1);  // -1 0 1 4..7 -1 -1
    rows.insertNew(1, 1);  // -1 -1 0 1 4..7 -1 -1
    rows.insertNew(4, 3);  // -1 -1 0 1 -1 -1 -1 4..7 -1 -1
    EXPECT_EQ((std::vector<int>{-1, -1, 0, 1, -1, -1, -1, 4, 5, 6, 7, -1, -1}),
              indexesOf(rows, nullptr));
    Changes changes;
    changes.deletes.push_back({99, 1});
    changes.inserts.push_back({98, 1});
    rows.addChanges(&changes.deletes, &changes.inserts);
    EXPECT_EQ((std::pmr::vector<IndexRange>{{99, 1}, {8, 2}, {2, 2}}), changes.deletes);
    EXPECT_EQ((std::pmr::vector<IndexRange>{{98, 1}, {6, 2}, {2, 3}, {0, 2}}),
              changes.inserts);
}

// Random edits of one position or several, at the front, the back or
// anywhere, in phases that grow and shrink the list across the flat limit
// both ways, give at every step the mapping a plain vector gives and the
// changes the general derivation gives, for every limit (0: the blocks
// alone); each limit sees both forms and changes form both ways.
TEST(InsertDeleteMapTest, RandomEditsAcrossTheLimitEqualAVector)
{
    std::mt19937         rng(50411);
    kyrma::TestAllocator ta;
    for (const int limit : {0, 16, 48, 160}) {
        int toFlat = 0, toBlocks = 0;
        for (int round = 0; round < 30; ++round) {
            const int        size = int(rng() % 200);
            InsertDeleteMap  rows(limit, &ta);
            std::vector<int> plain(size);
            std::iota(plain.begin(), plain.end(), 0);
            rows.assignIdentity(size);
            ASSERT_FALSE(rows.isFlat());
            bool wasFlat = false;
            for (int step = 0; step < 1200; ++step) {
                const int  n     = int(plain.size());
                // Phases of 100 steps: growing, shrinking, even.
                const int  phase = step / 100 % 3;
                const bool grow  = phase == 0 ? rng() % 4 != 0
                                   : phase == 1 ? rng() % 4 == 0
                                                : rng() % 2 != 0;
                const int  where = int(rng() % 4);  // 0 front, 1 back, else anywhere
                if (grow || n == 0) {
                    const int position = where == 0 ? 0
                                         : where == 1 ? n
                                                      : int(rng() % (n + 1));
                    const int count = 1 + int(rng() % (rng() % 8 ? 1 : 30));
                    rows.insertNew(position, count);
                    plain.insert(plain.begin() + position, count, -1);
                }
                else {
                    const int most  = rng() % 8 ? 1 : 30;
                    const int count = 1 + int(rng() % std::min(n, most));
                    const int position = where == 0 ? 0
                                         : where == 1 ? n - count
                                                      : int(rng() % (n - count + 1));
                    rows.remove(position, count);
                    plain.erase(plain.begin() + position, plain.begin() + position + count);
                }
                toFlat += !wasFlat && rows.isFlat();
                toBlocks += wasFlat && !rows.isFlat();
                wasFlat = rows.isFlat();
                ASSERT_EQ(int(plain.size()), rows.totalSize());
                ASSERT_EQ(plain, indexesOf(rows, &ta))
                    << "limit " << limit << " round " << round << " step " << step;
                const Changes expected = derived(size, plain);
                const Changes actual   = changesOf(rows);
                ASSERT_EQ(expected.deletes, actual.deletes)
                    << "limit " << limit << " round " << round << " step " << step;
                ASSERT_EQ(expected.inserts, actual.inserts)
                    << "limit " << limit << " round " << round << " step " << step;
            }
        }
        if (limit == 0) {
            EXPECT_EQ(0, toFlat);
        }
        else {
            EXPECT_LT(10, toFlat) << limit;
            EXPECT_LT(10, toBlocks) << limit;
        }
    }
    EXPECT_EQ(0, ta.numMismatches());
}

// A list of few runs stays in blocks however short; one of many goes flat;
// a base list too long for the flat indexes keeps every list in blocks.
TEST(InsertDeleteMapTest, TheFormFollowsTheRunsAndTheBaseSize)
{
    InsertDeleteMap rows(1000, nullptr);
    rows.assignIdentity(400);
    rows.remove(100, 1);
    rows.insertNew(300, 1);
    EXPECT_FALSE(rows.isFlat());
    for (int k = 0; k < 30; ++k) {
        rows.remove(10 + 12 * k, 1);
    }
    EXPECT_TRUE(rows.isFlat());  // 370 positions, about 30 runs

    const int        base = 40000;
    InsertDeleteMap  large(1 << 20, nullptr);
    std::vector<int> plain(base);
    std::iota(plain.begin(), plain.end(), 0);
    large.assignIdentity(base);
    large.remove(100, base - 600);  // 600 left, the last of index base - 1
    plain.erase(plain.begin() + 100, plain.begin() + (base - 500));
    for (int k = 0; k < 100; ++k) {
        large.remove(3 * k, 1);
        plain.erase(plain.begin() + 3 * k);
    }
    EXPECT_FALSE(large.isFlat());
    EXPECT_EQ(plain, indexesOf(large, nullptr));
    const Changes expected = derived(base, plain);
    const Changes actual   = changesOf(large);
    EXPECT_EQ(expected.deletes, actual.deletes);
    EXPECT_EQ(expected.inserts, actual.inserts);
}

// The largest base list the flat indexes take: its last index and the new
// positions beside it survive the round trips through both forms.
TEST(InsertDeleteMapTest, TheLargestFlatBaseKeepsItsIndexes)
{
    const int        base = 32768;
    InsertDeleteMap  rows(128, nullptr);
    std::vector<int> plain(base);
    std::iota(plain.begin(), plain.end(), 0);
    rows.assignIdentity(base);
    rows.remove(0, base - 30);
    plain.erase(plain.begin(), plain.begin() + (base - 30));
    for (int k = 0; k < 10; ++k) {
        rows.insertNew(3 * k, 1);
        plain.insert(plain.begin() + 3 * k, -1);
    }
    ASSERT_TRUE(rows.isFlat());
    EXPECT_EQ(plain, indexesOf(rows, nullptr));
    rows.insertNew(40, 100);  // past the limit: blocks
    plain.insert(plain.begin() + 40, 100, -1);
    ASSERT_FALSE(rows.isFlat());
    EXPECT_EQ(plain, indexesOf(rows, nullptr));
    rows.remove(40, 100);
    plain.erase(plain.begin() + 40, plain.begin() + 140);
    ASSERT_TRUE(rows.isFlat());
    EXPECT_EQ(plain, indexesOf(rows, nullptr));
    EXPECT_EQ(base - 1, plain.back());
    const Changes expected = derived(base, plain);
    const Changes actual   = changesOf(rows);
    EXPECT_EQ(expected.deletes, actual.deletes);
    EXPECT_EQ(expected.inserts, actual.inserts);
}

}  // namespace
}  // namespace tukxi_insertdeletemap_t
