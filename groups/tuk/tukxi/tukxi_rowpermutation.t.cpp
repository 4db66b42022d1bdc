/*
 * Checks the derived event parts by applying them to a plain list and comparing the result with
 * the mapping they came from. `derive` collects the parts in both move forms, and `replay` carries
 * them out in the order deletes, moves, inserts. A table pins down the exact parts for small
 * mappings. Random mappings then test the round trip, the ordering rules, and that a mapping given
 * through an index map yields the same parts as one given as a vector.
 */
#include <tukxi_rowpermutation.h>

#include <tukxi_indexmap.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

namespace tukxi_rowpermutation_t {
namespace {

using tukt::IndexMove;
using tukt::IndexRange;
using tukxi::RowPermutation;

// `moves` and `moveRanges` are two forms of the same reordering; a replay uses one or the other.
struct Parts {
    std::vector<IndexRange> deletes;
    std::vector<IndexMove>  moves;
    std::vector<IndexRange> moveRanges;
    std::vector<IndexRange> inserts;
};

// Vectors with different allocator types cannot be compared with `==`, so results are copied into
// the type that the expected values have.
template <class T>
std::vector<T> plain(const std::pmr::vector<T> &v)
{
    return std::vector<T>(v.begin(), v.end());
}

// Each move form gets a fresh permutation and goes through the full call order. Deletes and
// inserts do not depend on the form, so the second pass simply overwrites them.
Parts derive(int oldSize, const std::vector<int> &mapping)
{
    Parts result;
    for (int version = 0; version < 2; ++version) {
        RowPermutation               permutation;
        std::pmr::vector<IndexRange> deletes, moveRanges, inserts;
        std::pmr::vector<IndexMove>  moves;
        permutation.setMapping(oldSize, mapping);
        permutation.addDeletes(&deletes);
        if (version) {
            permutation.addMoveRanges(&moveRanges);
            result.moveRanges = plain(moveRanges);
        }
        else {
            permutation.addMoves(&moves);
            result.moves = plain(moves);
        }
        permutation.addInserts(&inserts);
        result.deletes = plain(deletes);
        result.inserts = plain(inserts);
    }
    return result;
}

// Applies the parts to 0 .. oldSize-1 as a table event defines them; new
// entries are -1.
std::vector<int> replay(int oldSize, const Parts &parts, bool ranges)
{
    std::vector<int> list(oldSize);
    std::iota(list.begin(), list.end(), 0);
    // Descending deletes let each position be used as an old index without correction.
    for (const IndexRange &d : parts.deletes) {
        list.erase(list.begin() + d.position,
                   list.begin() + d.position + d.count);
    }
    if (ranges) {
        // No ranges means an unchanged order; without this test the list would be replaced by an
        // empty one.
        if (!parts.moveRanges.empty()) {
            std::vector<int> reordered;
            for (const IndexRange &r : parts.moveRanges) {
                reordered.insert(reordered.end(), list.begin() + r.position,
                                 list.begin() + r.position + r.count);
            }
            list = reordered;
        }
    }
    else {
        for (const IndexMove &m : parts.moves) {
            // Brings the block at `position` forward to `destination` and shifts the entries
            // between them back. On 0 1 2 3 4 the triple (0, 4, 1) gives 4 0 1 2 3. The rotation
            // is valid only for a destination not after the position.
            std::rotate(list.begin() + m.destination, list.begin() + m.position,
                        list.begin() + m.position + m.count);
        }
    }
    // Going from the highest position down, earlier inserts do not disturb the survivors counted
    // by later ones: on 0 1, (1, 2) gives 0 -1 -1 1, and (0, 1) then gives -1 0 -1 -1 1.
    for (const IndexRange &i : parts.inserts) {
        list.insert(list.begin() + i.position, i.count, -1);
    }
    return list;
}

TEST(RowPermutationTest, MappingsBecomeDeletesMovesAndInserts)
{
    // Triples apply one after another, so each position refers to the list as the previous triple
    // left it. For {1, 0, 3, 2}, (0, 1, 1) makes 0 1 2 3 into 1 0 2 3, and (2, 3, 1) then gives 1
    // 0 3 2. The range form lists the same order at once. In the last case the moves use ranks
    // after the deletes, not old indexes: 5 and 3 have become 1 and 0.
    const struct {
        int                     oldSize;
        std::vector<int>        mapping;
        std::vector<IndexRange> deletes;
        std::vector<IndexMove>  moves;
        std::vector<IndexRange> moveRanges;
        std::vector<IndexRange> inserts;
    } cases[] = {
        {5, {0, 1, 3, 4}, {{2, 1}}, {}, {}, {}},
        {5, {4, 0, 1, 2, 3}, {}, {{0, 4, 1}}, {{4, 1}, {0, 4}}, {}},
        {4, {1, 0, 3, 2}, {}, {{0, 1, 1}, {2, 3, 1}},
         {{1, 1}, {0, 1}, {3, 1}, {2, 1}}, {}},
        {2, {-1, 0, -1, -1, 1}, {}, {}, {}, {{1, 2}, {0, 1}}},
        {3, {-1}, {{0, 3}}, {}, {}, {{0, 1}}},
        {4, {0, 1, 2, 3}, {}, {}, {}, {}},
        {6, {5, 3}, {{4, 1}, {0, 3}}, {{0, 1, 1}}, {{1, 1}, {0, 1}}, {}},
    };
    for (const auto &c : cases) {
        const Parts parts = derive(c.oldSize, c.mapping);
        const auto  name  = ::testing::PrintToString(c.mapping);
        EXPECT_EQ(c.deletes, parts.deletes) << name;
        EXPECT_EQ(c.moves, parts.moves) << name;
        EXPECT_EQ(c.moveRanges, parts.moveRanges) << name;
        EXPECT_EQ(c.inserts, parts.inserts) << name;
        EXPECT_EQ(c.mapping, replay(c.oldSize, parts, false)) << name;
        EXPECT_EQ(c.mapping, replay(c.oldSize, parts, true)) << name;
    }
}

// Random mappings (deleted, moved and new entries in blocks), given as a
// vector and as an index map: the parts replay to the mapping in both move
// forms, deletes and inserts descend, triples go backward.
TEST(RowPermutationTest, RandomMappingsReplay)
{
    std::mt19937 rng(28129);
    for (int round = 0; round < 500; ++round) {
        // From 0 to 39, so an empty old list can occur as well.
        const int        oldSize = int(rng() % 40);
        std::vector<int> mapping;
        // Cuts the old list into blocks of 1 to 4 and leaves out about a quarter of them as
        // deletes. Each old index is visited once, which keeps the mapping free of duplicates.
        for (int i = 0; i < oldSize;) {
            const int length = std::min(oldSize - i, 1 + int(rng() % 4));
            if (rng() % 4) {
                std::vector<int> block(length);
                std::iota(block.begin(), block.end(), i);
                // The + 1 allows insertion at the end and avoids a remainder by zero while the
                // mapping is empty. A block may land inside an earlier one and split it.
                const auto at = mapping.begin() + rng() % (mapping.size() + 1);
                mapping.insert(at, block.begin(), block.end());
            }
            i += length;
        }
        // Up to three blocks of one to three new entries; two that land side by side must come out
        // as a single insert.
        for (int k = int(rng() % 4); k > 0; --k) {
            mapping.insert(mapping.begin() + rng() % (mapping.size() + 1),
                           1 + rng() % 3, -1);
        }
        const Parts parts = derive(oldSize, mapping);
        ASSERT_EQ(mapping, replay(oldSize, parts, false)) << "round " << round;
        ASSERT_EQ(mapping, replay(oldSize, parts, true)) << "round " << round;
        for (std::size_t i = 1; i < parts.deletes.size(); ++i) {
            // Strictly greater, since two parts at one position would mean that neighbours were
            // not joined.
            ASSERT_GT(parts.deletes[i - 1].position, parts.deletes[i].position);
        }
        for (std::size_t i = 1; i < parts.inserts.size(); ++i) {
            ASSERT_GT(parts.inserts[i - 1].position, parts.inserts[i].position);
        }
        for (const IndexMove &m : parts.moves) {
            // Also the condition under which the rotation in `replay` moves a block forward.
            ASSERT_LT(m.destination, m.position);
        }

        // The same mapping read from the runs of an index map.
        tukxi::IndexMap map(nullptr);
        int             last = -1;
        for (int value : mapping) {
            map.appendOrExtend({map.totalSize(), 1, value}, &last);
        }
        // Has to come before `setMappingFromRanges`, which reads the base size: deletes after the
        // last survivor extend up to it.
        map.setBaseSize(oldSize);
        RowPermutation               fromRuns;
        std::pmr::vector<IndexRange> deletes, inserts;
        std::pmr::vector<IndexMove>  moves;
        fromRuns.setMappingFromRanges(map);
        fromRuns.addDeletes(&deletes);
        fromRuns.addMoves(&moves);
        fromRuns.addInserts(&inserts);
        ASSERT_EQ(parts.deletes, plain(deletes));
        ASSERT_EQ(parts.moves, plain(moves));
        ASSERT_EQ(parts.inserts, plain(inserts));
    }
}

}  // namespace
}  // namespace tukxi_rowpermutation_t
