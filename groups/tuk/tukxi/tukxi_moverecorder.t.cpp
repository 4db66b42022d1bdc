/*
 * Checks the recorder from three sides: exact triples for small hand-written permutations, replay
 * of the triples for random block permutations, and agreement between a whole permutation given at
 * once and the same runs fed one by one. The random tests choose their lengths around the
 * recorder's threshold of 64 values, so that both ways of counting placed runs are exercised. Each
 * round builds fresh recorders, because state left from an earlier permutation would change the
 * positions.
 */
#include <tukxi_moverecorder.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

namespace tukxi_moverecorder_t {
namespace {

using tukt::IndexMove;
using tukxi::MoveRecorder;

// Each triple addresses the list as the triples before it left it, so they must be applied in
// order. The rotation brings the block to `destination` and shifts what it jumped over right by
// `count`: (0, 2, 2) turns 0 1 2 3 into 2 3 0 1. It needs destination <= position.
std::vector<int> replay(int n, const std::pmr::vector<IndexMove> &moves)
{
    std::vector<int> values(n);
    std::iota(values.begin(), values.end(), 0);
    for (const IndexMove &move : moves) {
        std::rotate(values.begin() + move.destination,
                    values.begin() + move.position,
                    values.begin() + move.position + move.count);
    }
    return values;
}

TEST(MoveRecorderTest, OneBackwardTriplePerRunOutOfPlace)
{
    // In the full reversal every fetched value stands at position 5, since each earlier move
    // pushed the rest right; the final 0 is then in place, hence five triples for six values.
    const struct {
        std::vector<int>       permutation;
        std::vector<IndexMove> moves;
    } cases[] = {
        {{4, 0, 1, 2, 3}, {{0, 4, 1}}},
        {{1, 0, 3, 2}, {{0, 1, 1}, {2, 3, 1}}},
        {{0, 1, 2}, {}},
        {{2, 3, 0, 1}, {{0, 2, 2}}},
        {{3, 4, 5, 0, 1, 2}, {{0, 3, 3}}},
        {{5, 4, 3, 2, 1, 0}, {{0, 5, 1}, {1, 5, 1}, {2, 5, 1}, {3, 5, 1}, {4, 5, 1}}},
        {{}, {}},
    };
    for (const auto &c : cases) {
        std::pmr::vector<IndexMove> moves;
        MoveRecorder                recorder(&moves);
        recorder.recordMoves(c.permutation.data(), int(c.permutation.size()));
        EXPECT_EQ(c.moves, std::vector<IndexMove>(moves.begin(), moves.end()))
            << ::testing::PrintToString(c.permutation);
        // Values in place count as placed too: {0, 1, 2} gives no triple but three placed values.
        EXPECT_EQ(int(c.permutation.size()), recorder.placed());
    }
}

// Random permutations made of blocks: replaying the triples on 0 .. n-1
// gives the permutation, every triple goes backward, and the placed runs
// collapse into few nodes.
TEST(MoveRecorderTest, ReplayGivesThePermutation)
{
    std::mt19937         rng(129);
    kyrma::TestAllocator ta;
    for (int round = 0; round < 400; ++round) {
        // Lengths 0 to 59 stay below the flat threshold and include the empty permutation.
        const int        n = int(rng() % 60);
        std::vector<int> permutation(n);
        std::iota(permutation.begin(), permutation.end(), 0);
        std::vector<std::vector<int>> blocks;
        for (int i = 0; i < n;) {
            const int length = std::min(n - i, 1 + int(rng() % 5));
            blocks.emplace_back(permutation.begin() + i,
                                permutation.begin() + i + length);
            i += length;
        }
        std::shuffle(blocks.begin(), blocks.end(), rng);
        permutation.clear();
        for (const auto &block : blocks) {
            permutation.insert(permutation.end(), block.begin(), block.end());
        }
        std::pmr::vector<IndexMove> moves(&ta);
        MoveRecorder                recorder(&moves, &ta);
        recorder.recordMoves(permutation.data(), n);
        ASSERT_EQ(permutation, replay(n, moves)) << "round " << round;
        for (const IndexMove &move : moves) {
            ASSERT_LT(move.destination, move.position) << "round " << round;
        }
        // At most one rather than exactly one, as an empty permutation leaves no node.
        EXPECT_GE(1, recorder.nodeCount()) << "round " << round;  // all joined
        recorder.clear();
        EXPECT_EQ(0, recorder.placed());
    }
    // Checked after the loop, when each round's vector and recorder have been destroyed.
    EXPECT_EQ(0, ta.numBlocksInUse());
}

// Long permutations go through the flat count of placed runs: the moves
// and what the recorder holds afterwards equal those of the run tree fed
// the same runs one by one.
TEST(MoveRecorderTest, LongPermutationsGiveTheRunTreesMoves)
{
    std::mt19937 rng(31);
    for (int round = 0; round < 60; ++round) {
        // At least 64, so a fresh recorder takes the flat path.
        const int        n = 64 + int(rng() % 500);
        std::vector<int> permutation(n);
        std::iota(permutation.begin(), permutation.end(), 0);
        // Blocks of varied lengths, some left in place.
        for (int swaps = int(rng() % 40); swaps > 0; --swaps) {
            const int a = int(rng() % unsigned(n)), b = int(rng() % unsigned(n));
            // The bound keeps both blocks inside the list: with n = 100, a = 97 and b = 10 the
            // length is 1 to 3. Overlapping blocks are harmless, as swaps keep it a permutation.
            const int length = 1 + int(rng() % unsigned(std::min(8, n - std::max(a, b))));
            for (int k = 0; k < length; ++k) {
                std::swap(permutation[std::size_t(a + k)], permutation[std::size_t(b + k)]);
            }
        }
        if (round % 3 == 0) {
            std::shuffle(permutation.begin(), permutation.end(), rng);
        }
        std::pmr::vector<IndexMove> flat, tree;
        MoveRecorder                whole(&flat), byRuns(&tree);
        whole.recordMoves(permutation.data(), n);
        for (int i = 0; i < n;) {
            int end = i + 1;
            while (end < n && permutation[std::size_t(end)] == permutation[std::size_t(end) - 1] + 1) {
                ++end;
            }
            // Feeding runs directly bypasses the flat path, which makes this recorder the
            // reference.
            byRuns.recordMove(permutation[std::size_t(i)], end - i);
            i = end;
        }
        ASSERT_EQ(std::vector<IndexMove>(tree.begin(), tree.end()),
                  std::vector<IndexMove>(flat.begin(), flat.end()))
            << "round " << round;
        EXPECT_EQ(n, whole.placed());
        EXPECT_EQ(byRuns.nodeCount(), whole.nodeCount()) << "round " << round;
        // Further values continue from the same state.
        whole.recordMove(n + 3, 2);
        // Fills the gap n .. n+2 that the call before skipped.
        whole.recordMove(n, 3);
        byRuns.recordMove(n + 3, 2);
        byRuns.recordMove(n, 3);
        EXPECT_EQ(std::vector<IndexMove>(tree.begin(), tree.end()),
                  std::vector<IndexMove>(flat.begin(), flat.end()))
            << "round " << round;
        ASSERT_EQ(permutation.size(), std::size_t(n));
    }
    // Values outside 0 .. n-1 are left to the run tree.
    std::pmr::vector<IndexMove> moves;
    MoveRecorder                recorder(&moves);
    // Holds 14 down to 5, then 15 to 104: long enough for the flat path, but 100 to 104 lie
    // outside 0 .. 99.
    std::vector<int>            shifted(100);
    std::iota(shifted.begin(), shifted.end(), 5);
    std::reverse(shifted.begin(), shifted.begin() + 10);
    recorder.recordMoves(shifted.data(), 100);
    EXPECT_EQ(100, recorder.placed());
    EXPECT_FALSE(moves.empty());
}

}  // namespace
}  // namespace tukxi_moverecorder_t
