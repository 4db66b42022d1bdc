/*
 * Diffs small lists with `ListDiffUtil` and checks the deletes, moves and inserts it reports. Some
 * tests compare the parts with exact expected values. Others replay them on the old list through
 * `apply`, which has to end up with the new list. The parts are replayed as deletes, moves, then
 * inserts, because the positions of each part count in the list as the earlier parts left it.
 */
#include <tukxi_listdiffutil.h>

#include <tukp_columninfo.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace tukxi_listdiffutil_t {
namespace {

using tukt::IndexMove;
using tukt::IndexRange;
using tukxi::ListDiffUtil;
using tukxi::ListDiffUtil_Insert;
using tukxi::ListDiffUtil_TaggedColumn;
using Columns = std::vector<ListDiffUtil_TaggedColumn>;

// Columns named by the letters of `names`, tagged by position (or all 0).
Columns byPosition(const std::string &names, bool positional = true)
{
    Columns columns;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // With positional tags a letter matches only at its own index: the b of "abc" carries tag
        // 1 and the b of "axbc" tag 2, so they are different columns.
        columns.emplace_back(tukp::ColumnInfo(std::string(1, names[i]),
                                              tukp::ColumnType::e_INT),
                             positional ? int(i) : 0);
    }
    return columns;
}

// The three outputs of one diff, kept together so that `apply` can replay them.
struct Diff {
    std::pmr::vector<IndexRange>          deletes;
    std::pmr::vector<IndexMove>           moves;
    std::pmr::vector<ListDiffUtil_Insert> inserts;
};

Diff diffColumns(const Columns &oldList, const Columns &newList)
{
    Diff d;
    ListDiffUtil::diffColumns(&d.deletes, &d.moves, &d.inserts, oldList,
                              newList, nullptr);
    return d;
}

// The old list with the parts applied in event order, the inserted
// elements taken from `newList`.
template <class T>
std::vector<T> apply(std::vector<T> list, const Diff &d,
                     const std::vector<T> &newList)
{
    // The ranges come with descending positions, so erasing one leaves the positions of those
    // still to come unchanged.
    for (const IndexRange &range : d.deletes) {
        list.erase(list.begin() + range.position,
                   list.begin() + range.position + range.count);
    }
    // Each move is copied because `normalize` writes to its argument and the diff is const. The
    // rotate needs its iterators in ascending order, so the destination may not lie beyond the
    // position: {0, 3, 1} turns abcd into dabc.
    for (IndexMove move : d.moves) {
        IndexMove::normalize(&move);
        std::rotate(list.begin() + move.destination, list.begin() + move.position,
                    list.begin() + move.position + move.count);
    }
    // Positions descend here too, so each counts in the list before any insert and is not shifted
    // by the ones already made.
    for (const ListDiffUtil_Insert &insert : d.inserts) {
        list.insert(list.begin() + insert.position,
                    newList.begin() + insert.firstIndex,
                    newList.begin() + insert.firstIndex + insert.count);
    }
    return list;
}

TEST(ListDiffUtilTest, TheCasesOfColumnLists)
{
    struct Case {
        const char                      *oldNames;
        const char                      *newNames;
        std::vector<IndexRange>          deletes;
        std::vector<ListDiffUtil_Insert> inserts;
        bool                             positional = true;
    };
    // In the last case the tags are all 0, so b matches by name alone: {2, 2} takes out cd, {0, 1}
    // takes out a, and x goes in at 1 behind the b that is left.
    const Case cases[] = {
        {"abc", "abc", {}, {}},
        {"", "abc", {}, {{0, 0, 3}}},
        {"abc", "", {{0, 3}}, {}},
        {"abcd", "abxd", {{2, 1}}, {{2, 2, 1}}},  // a renamed column
        // Inserted in the middle: every later column differs by position.
        {"abc", "axbc", {{1, 2}}, {{1, 1, 3}}},
        {"ab", "abxy", {}, {{2, 2, 2}}},
        {"abcd", "bx", {{2, 2}, {0, 1}}, {{1, 1, 1}}, false},
    };
    for (const Case &c : cases) {
        const Columns oldList = byPosition(c.oldNames, c.positional);
        const Columns newList = byPosition(c.newNames, c.positional);
        const Diff    d       = diffColumns(oldList, newList);
        // Copied into plain vectors because vectors with different allocator types do not compare.
        EXPECT_EQ(c.deletes, std::vector<IndexRange>(d.deletes.begin(),
                                                     d.deletes.end()))
            << c.oldNames << " -> " << c.newNames;
        EXPECT_EQ(c.inserts, std::vector<ListDiffUtil_Insert>(d.inserts.begin(),
                                                              d.inserts.end()))
            << c.oldNames << " -> " << c.newNames;
        // In none of the cases do the surviving columns change their relative order.
        EXPECT_TRUE(d.moves.empty());
    }
}

TEST(ListDiffUtilTest, TheTypeDoesNotCountButTheTagDoes)
{
    Columns oldList, newList;
    oldList.emplace_back(tukp::ColumnInfo("a", tukp::ColumnType::e_INT), 0);
    newList.emplace_back(tukp::ColumnInfo("a", tukp::ColumnType::e_STRING), 0);
    EXPECT_TRUE(diffColumns(oldList, newList).inserts.empty());
    // Changing the tag alone breaks the match, so the column counts as a new one.
    newList[0].tag = 1;
    EXPECT_EQ(1u, diffColumns(oldList, newList).inserts.size());
}

TEST(ListDiffUtilTest, MovesReorderTheSurvivors)
{
    // Tagged 0: columns match by name wherever they are.
    Columns oldList, newList;
    for (const char *name : {"a", "b", "c", "d"}) {
        oldList.emplace_back(tukp::ColumnInfo(name, tukp::ColumnType::e_INT), 0);
    }
    for (const char *name : {"d", "x", "b", "a"}) {
        newList.emplace_back(tukp::ColumnInfo(name, tukp::ColumnType::e_INT), 0);
    }
    // Only c is missing from the new list, so the delete at 2 leaves a, b, d. The moves must make
    // that d, b, a before x goes in at 1.
    const Diff d = diffColumns(oldList, newList);
    EXPECT_EQ(std::vector<IndexRange>({{2, 1}}),
              std::vector<IndexRange>(d.deletes.begin(), d.deletes.end()));
    EXPECT_FALSE(d.moves.empty());
    for (const IndexMove &move : d.moves) {
        // Strictly less: each move brings a block towards the front, and none leaves it where it
        // was.
        EXPECT_LT(move.destination, move.position);
    }
    std::vector<std::string> oldNames, newNames;
    for (const auto &c : oldList) {
        oldNames.emplace_back(c.info.name);
    }
    for (const auto &c : newList) {
        newNames.emplace_back(c.info.name);
    }
    EXPECT_EQ(newNames, apply(oldNames, d, newNames));
    // Without a moves vector none are computed.
    std::pmr::vector<IndexRange>          deletes;
    std::pmr::vector<ListDiffUtil_Insert> inserts;
    // The survivors are out of order here as well, yet x stays the single insert.
    ListDiffUtil::diffColumns(&deletes, nullptr, &inserts, oldList, newList,
                              nullptr);
    EXPECT_EQ(1u, inserts.size());
}

TEST(ListDiffUtilTest, RandomTableListsWithRepeatsApplyToTheNewList)
{
    kyrma::TestAllocator allocator;
    const tukp::Table   *tables[8];
    for (int i = 0; i < 8; ++i) {
        // Made-up addresses that serve as distinct values only. No table stands behind them, so
        // the diff may compare these pointers but not read through them.
        tables[i] = reinterpret_cast<const tukp::Table *>(0x1000 + 16 * i);
    }
    std::mt19937 rng(115);
    for (int round = 0; round < 500; ++round) {
        // Lengths run from 0 to 8, so empty lists are drawn too. The old list picks from five
        // tables, which makes repeats frequent, and the new one from eight, so the last three can
        // appear only as inserts.
        std::vector<const tukp::Table *> oldList(rng() % 9), newList(rng() % 9);
        for (auto &t : oldList) {
            t = tables[rng() % 5];
        }
        for (auto &t : newList) {
            t = tables[rng() % 8];
        }
        Diff d;
        // The moves come before the deletes in this call, unlike in `diffColumns`.
        ListDiffUtil::diffTables(&d.moves, &d.deletes, &d.inserts, oldList,
                                 newList, &allocator);
        ASSERT_EQ(newList, apply(oldList, d, newList)) << round;
        for (std::size_t i = 1; i < d.deletes.size(); ++i) {
            EXPECT_GT(d.deletes[i - 1].position, d.deletes[i].position);
        }
        for (std::size_t i = 1; i < d.inserts.size(); ++i) {
            EXPECT_GT(d.inserts[i - 1].position, d.inserts[i].position);
        }
    }
    // The vectors of `Diff` use the default memory resource, so whatever this allocator handed out
    // was for the calls themselves and has to be back.
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

}  // namespace
}  // namespace tukxi_listdiffutil_t
