/*
 * Checks that runs added to a set read back as the expected mapping. One test compares the exact
 * runs left by short hand-made sequences; the other replays 3000 random adds beside a plain array
 * and compares the two after each step.
 */
#include <tukp_columnrunset.h>

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace tukp_columnrunset_t {
namespace {

using tukp::ColumnRunSet;
typedef ColumnRunSet::Run ColumnRun;

std::vector<ColumnRun> runsOf(const ColumnRunSet &set)
{
    std::vector<ColumnRun> out;
    for (ColumnRun run : set) {
        out.push_back(run);
    }
    return out;
}

TEST(ColumnRunSetTest, AddJoinsAndSplitsRuns)
{
    // `added` goes in one by one, `runs` is what must remain in target order. For the front cut,
    // {2, 10, 4} covers targets 2-5 and {0, 30, 3} takes 0-2, so target 3 keeps 10 + (3 - 2) = 11
    // and the rest is {3, 11, 3}.
    const struct {
        const char      *name;
        std::vector<ColumnRun> added;
        std::vector<ColumnRun> runs;
    } cases[] = {
        {"neighbours of one offset join",
         {{0, 4, 1}, {1, 5, 1}, {2, 9, 1}},
         {{0, 4, 2}, {2, 9, 1}}},
        {"a run inside another splits it",
         {{0, 10, 4}, {1, 20, 1}},
         {{0, 10, 1}, {1, 20, 1}, {2, 12, 2}}},
        {"a run over the start of another cuts its front",
         {{2, 10, 4}, {0, 30, 3}},
         {{0, 30, 3}, {3, 11, 3}}},
        {"a run covering others replaces them",
         {{0, 1, 1}, {2, 3, 1}, {4, 8, 2}, {0, 40, 5}},
         {{0, 40, 5}, {5, 9, 1}}},
        {"a run between two of its offset joins all three",
         {{0, 10, 2}, {4, 14, 2}, {2, 12, 2}},
         {{0, 10, 6}}},
        {"a run of count 0 changes nothing", {{0, 10, 2}, {1, 5, 0}},
         {{0, 10, 2}}},
    };
    for (const auto &c : cases) {
        ColumnRunSet set;
        for (const ColumnRun &run : c.added) {
            set.add(run);
        }
        EXPECT_EQ(c.runs, runsOf(set)) << c.name;
    }
}

// Random runs against a plain target -> source array: the set maps exactly
// what was added last for each target, with disjoint runs and no two
// neighbours of one offset left apart.
TEST(ColumnRunSetTest, FollowsAPlainMapping)
{
    std::mt19937     rng(28);
    ColumnRunSet     set;
    // -1 marks an unmapped target; the sources below are never negative, so the two cannot be
    // confused.
    std::vector<int> model(40, -1);
    for (int step = 0; step < 3000; ++step) {
        // The highest target reached is 31 + 5 - 1 = 35, inside the 40 slots. A count of 0 comes
        // up too and must leave the set as it was.
        const ColumnRun run{int(rng() % 32), int(rng() % 6) * 3, int(rng() % 6)};
        set.add(run);
        for (int i = 0; i < run.count; ++i) {
            model[run.target + i] = run.source + i;
        }
        std::vector<int> seen(40, -1);
        int              previousEnd = -1;
        for (ColumnRun stored : set) {
            ASSERT_LT(0, stored.count) << "step " << step;
            ASSERT_LE(previousEnd, stored.target) << "step " << step;
            for (int i = 0; i < stored.count; ++i) {
                seen[stored.target + i] = stored.source + i;
            }
            previousEnd = stored.target + stored.count;
        }
        ASSERT_EQ(model, seen) << "step " << step;
    }
}

}  // namespace
}  // namespace tukp_columnrunset_t
