/*
 * Runs the same edits on a CountedBitSet and on a plain std::vector<bool>, then compares the two
 * through expectSameBits. That helper works out ranks and positions by linear scans, so a stale
 * block, group or word start shows up as a wrong query. Passes of setUncounted end in recount
 * before any rank or count is compared. The change count is tested apart, by recording it with the
 * bits it stood for and looking for one value that covers two different states.
 */
#include <tukxi_countedbitset.h>

#include <tukxi_indexmap.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

// The bits the set should hold, checked through every query.
void expectSameBits(const tukxi::CountedBitSet &set, const std::vector<bool> &bits)
{
    // ASSERT macros return from this helper only, so after a mismatch the calling test still goes
    // on with its next step.
    ASSERT_EQ(int(bits.size()), set.size());
    std::vector<int> ones;
    for (int i = 0; i < int(bits.size()); ++i) {
        ASSERT_EQ(bits[std::size_t(i)], set.test(i)) << "bit " << i;
        ASSERT_EQ(int(ones.size()), set.rank(i)) << "rank " << i;
        ASSERT_EQ(bits[std::size_t(i)] ? int(ones.size()) : -1, set.rankIfSet(i))
            << "rank if set " << i;
        ASSERT_EQ(bits[std::size_t(i)] ? int(ones.size()) : -1, set.rankIfSetUnordered(i))
            << "unordered rank if set " << i;
        if (bits[std::size_t(i)]) {
            // Appended after the checks above, so that `ones` holds just the set bits before i, as
            // rank does. With bits 0, 1, 0, 1, at i = 3 it is {1}: rank 1, then 3 joins.
            ones.push_back(i);
        }
    }
    ASSERT_EQ(int(ones.size()), set.count());
    // size() has no bit to test but is a legal argument of rank, and must give the whole count.
    ASSERT_EQ(int(ones.size()), set.rank(set.size()));
    for (int k = 0; k < int(ones.size()); ++k) {
        ASSERT_EQ(ones[std::size_t(k)], set.select(k)) << "select " << k;
    }
    std::size_t next = 0;
    for (int i = 0; i <= int(bits.size()); ++i) {
        while (next < ones.size() && ones[next] < i) {
            ++next;
        }
        ASSERT_EQ(next < ones.size() ? ones[next] : set.size(), set.nextSet(i))
            << "next " << i;
    }
    // Steps ahead from every position, short and across words and blocks.
    next = 0;
    for (int i = -1; i <= int(bits.size()); ++i) {
        while (next < ones.size() && ones[next] <= i) {
            ++next;
        }
        // `next` is now the index of the first set bit strictly after i, since a step never stays
        // where it is. From i = -1 the first step may therefore land on bit 0.
        for (const int k : {0, 1, 2, 5, 64, 130, 600}) {
            // With ones {1, 3} and i = 1, next is 1: k = 1 gives ones[1] = 3, and k = 2 gives
            // index 2, past the end, so size(). For next = 0 and k = 0 the unsigned index wraps,
            // which is harmless because k == 0 is decided first.
            const std::size_t at       = next + std::size_t(k) - 1;
            const int         expected = k == 0               ? i
                                         : at < ones.size() ? ones[at]
                                                            : set.size();
            ASSERT_EQ(expected, set.advanceSet(i, k)) << "advance " << i << " by " << k;
        }
    }
}

TEST(CountedBitSetTest, AssignFillsEverySize)
{
    // Sizes around the word and block edges.
    for (const int size : {0, 1, 63, 64, 65, 511, 512, 513, 1024, 1500}) {
        // With `true`, bits of the last word past the size must stay out of the count: 65 bits
        // take two words, yet count() is 65, not 128.
        for (const bool value : {false, true}) {
            tukxi::CountedBitSet set;
            set.assign(size, value);
            expectSameBits(set, std::vector<bool>(std::size_t(size), value));
        }
    }
}

TEST(CountedBitSetTest, RandomFlipsAgreeWithAPlainVector)
{
    // The seed is fixed, so a failure comes back with the same sequence of edits on every run.
    std::mt19937 rng(7);
    for (const int size : {1, 70, 600, 3000}) {
        tukxi::CountedBitSet set;
        std::vector<bool>    bits(std::size_t(size), false);
        set.assign(size, false);
        for (int step = 0; step < 400; ++step) {
            const int  position = int(rng() % unsigned(size));
            const bool value    = rng() % 3 != 0;
            // Many writes repeat the value already there; at size 1 all 400 hit position 0. Such a
            // write must leave the counts alone.
            set.set(position, value);
            bits[std::size_t(position)] = value;
            // A comparison walks every position, so it runs at steps 0, 50 .. 350 and once after
            // the loop, not after each flip.
            if (step % 50 == 0) {
                expectSameBits(set, bits);
            }
        }
        expectSameBits(set, bits);
    }
}

// Sets of several blocks (of 16384 bits), sparse, even and dense, with
// empty and full stretches, edited bit by bit and in uncounted passes that
// a recount ends.
TEST(CountedBitSetTest, LargeSetsAgreeWithAPlainVector)
{
    struct Case {
        int      size;
        unsigned onesIn1000;  // density of the random bits
        int      clearFrom;   // a stretch left empty (or full, for dense)
        int      clearTo;
    };
    // Sizes one past a multiple of 16384 leave a last block of a single bit. In the 49153 case the
    // empty stretch covers all of block 1, so blocks 1 and 2 have equal starts and select must
    // take the later one. A density of 1000 sets every bit, which brings the starts to their
    // largest values.
    const Case cases[] = {
        {16384, 500, 0, 0},
        {16385, 20, 0, 16384},
        {40000, 980, 17000, 33000},
        {49153, 300, 100, 40000},
        {20000, 1000, 0, 0},
    };
    std::mt19937 rng(23);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        tukxi::CountedBitSet set;
        std::vector<bool>    bits(std::size_t(c.size), false);
        set.assign(c.size, false);
        // True when the stretch is to hold zeros: a density of 20 gives an empty stretch, 980 a
        // full one, so it contrasts with the bits around it.
        const bool stretch = c.onesIn1000 < 500;
        for (int i = 0; i < c.size; ++i) {
            const bool value = i >= c.clearFrom && i < c.clearTo ? !stretch
                                                                 : rng() % 1000 < c.onesIn1000;
            bits[std::size_t(i)] = value;
            set.setUncounted(i, value);
        }
        set.recount();
        expectSameBits(set, bits);
        for (int round = 0; round < 2; ++round) {
            // Flips at the group and block edges and at random.
            for (int step = 0; step < 600; ++step) {
                // A multiple of 512, less 0 or 1 below, hits the first bit of a group or the last
                // bit of the group before. Size 16384 can draw 16384, which the min brings back to
                // 16383; 0 - 1 is raised to 0 by the max.
                const int edge     = int(rng() % unsigned(c.size / 512 + 1)) * 512;
                const int position = step % 2 == 0 ? int(rng() % unsigned(c.size))
                                                   : std::min(c.size - 1, edge - int(rng() % 2));
                const bool value = rng() % 2 != 0;
                set.set(std::max(0, position), value);
                bits[std::size_t(std::max(0, position))] = value;
            }
            expectSameBits(set, bits);
            for (int step = 0; step < 3000; ++step) {
                const int  position = int(rng() % unsigned(c.size));
                const bool value    = rng() % 4 != 0;
                set.setUncounted(position, value);
                bits[std::size_t(position)] = value;
                // Only test is asked during the pass: it reads the words themselves, while the
                // starts lag until recount.
                ASSERT_EQ(value, set.test(position));
            }
            set.recount();
            expectSameBits(set, bits);
        }
    }
}

// Clearing frees the bits and leaves a set that assigns again; a swap
// exchanges the counts with the bits.
TEST(CountedBitSetTest, ClearAndSwapKeepTheCounts)
{
    tukxi::CountedBitSet first;
    tukxi::CountedBitSet second;
    // The two sets differ in their number of blocks (20000 bits take two, 700 take one), so starts
    // left behind by the swap would give wrong ranks.
    first.assign(20000, true);
    first.set(19999, false);
    second.assign(700, false);
    second.set(600, true);
    first.swap(second);
    std::vector<bool> small(700, false);
    small[600] = true;
    std::vector<bool> large(20000, true);
    large[19999] = false;
    expectSameBits(first, small);
    expectSameBits(second, large);
    second.clear();
    expectSameBits(second, {});
    second.assign(33000, true);
    expectSameBits(second, std::vector<bool>(33000, true));
}

// Random base-event edits of a map over the set's positions, applied to the
// set and to a plain vector through the map's expansion.
TEST(CountedBitSetTest, RemapFollowsDeletesMovesAndInserts)
{
    std::mt19937 rng(11);
    for (int round = 0; round < 60; ++round) {
        const int            size = 1 + int(rng() % 1400);
        tukxi::CountedBitSet set;
        std::vector<bool>    bits(std::size_t(size), false);
        set.assign(size, false);
        for (int i = 0; i < size; ++i) {
            bits[std::size_t(i)] = rng() % 2 != 0;
            set.set(i, bits[std::size_t(i)]);
        }
        tukxi::IndexMap map(size, nullptr);
        for (int edit = 0; edit < 6; ++edit) {
            // Each edit counts positions as the edits before it left them, so the total is read
            // anew. A remove may take everything; at total 0 only the insert, at position 0, still
            // applies.
            const int total = map.totalSize();
            switch (rng() % 3) {
              case 0:
                if (total > 0) {
                    const int at = int(rng() % unsigned(total));
                    map.remove(tukt::IndexRange{at, 1 + int(rng() % unsigned(total - at))});
                }
                break;
              case 1:
                map.insertNew(int(rng() % unsigned(total + 1)), 1 + int(rng() % 200));
                break;
              default:
                if (total > 1) {
                    const int count = 1 + int(rng() % unsigned(total / 2));
                    // Both ends are drawn from 0 .. total - count, so the moved run fits at either
                    // place: with total 10 and count 4, from 0 to 6.
                    const int from  = int(rng() % unsigned(total - count + 1));
                    const int to    = int(rng() % unsigned(total - count + 1));
                    map.move(tukt::IndexMove{to, from, count});
                }
            }
        }
        const bool fill = rng() % 2 != 0;
        std::vector<bool> expected;
        std::pmr::vector<int> origins;
        map.toIndexes(&origins);
        for (const int origin : origins) {
            // A negative origin marks an inserted position, which has no old bit and takes `fill`.
            expected.push_back(origin < 0 ? fill : bits[std::size_t(origin)]);
        }
        // The set is its own source here, so its old bits must stay readable until the result is
        // complete.
        set.assignRemapped(set, map, fill);
        expectSameBits(set, expected);
    }
}

TEST(CountedBitSetTest, AFailedRemapChangesNothing)
{
    kyrma::TestAllocator allocator;
    tukxi::CountedBitSet set(&allocator);
    set.assign(1000, false);
    set.set(10, true);
    set.set(900, true);
    tukxi::IndexMap map(1000, nullptr);
    // The result has 6000 positions against the 1000 the set holds, so the remap needs new memory
    // and meets the limit.
    map.insertNew(0, 5000);
    allocator.setAllocationLimit(0);
    EXPECT_THROW(set.assignRemapped(set, map, true), std::bad_alloc);
    allocator.setAllocationLimit(-1);
    std::vector<bool> bits(1000, false);
    bits[10] = bits[900] = true;
    expectSameBits(set, bits);
}

}  // namespace

TEST(CountedBitSetTest, AChangeCountReadAgainMeansTheSameBits)
{
    // Random changes of two sets (one flip, a pass of uncounted flips, an
    // assign, a clear, a swap, a remap, and reads): whenever a set's change
    // count reads a value it read before, its bits are those it had then,
    // and a step that changed the bits moved the count.
    std::mt19937 random(7);
    // Copying is deleted, so the elements are built in place from these temporaries, which C++17
    // guarantees.
    tukxi::CountedBitSet sets[2] = {tukxi::CountedBitSet(nullptr), tukxi::CountedBitSet(nullptr)};
    std::vector<std::pair<std::uint64_t, std::vector<bool>>> seen[2];
    const auto bitsOf = [](const tukxi::CountedBitSet &set) {
        std::vector<bool> bits;
        for (int i = 0; i < set.size(); ++i) {
            bits.push_back(set.test(i));
        }
        return bits;
    };
    int moved = 0;
    for (int step = 0; step < 3000; ++step) {
        const int                 k      = int(random() % 2);
        tukxi::CountedBitSet     &set    = sets[k];
        // Both sets are recorded, whichever is picked, because a swap changes the two at once.
        const std::vector<bool>   before[2] = {bitsOf(sets[0]), bitsOf(sets[1])};
        const std::uint64_t       counts[2] = {sets[0].changes(), sets[1].changes()};
        const int                 size   = set.size();
        switch (random() % 8) {
          case 0:
          case 1:
            if (size > 0) {
                set.set(int(random() % unsigned(size)), random() % 2 == 0);
            }
            break;
          case 2:
            for (int i = 0; i < 3 && size > 0; ++i) {
                set.setUncounted(int(random() % unsigned(size)), random() % 2 == 0);
            }
            set.recount();
            break;
          case 3:
            set.assign(int(random() % 700), random() % 2 == 0);
            break;
          case 4:
            if (random() % 4 == 0) {
                set.clear();
            }
            break;
          case 5:
            sets[0].swap(sets[1]);
            break;
          case 6: {
            tukxi::IndexMap map(size, nullptr);
            map.insertNew(size == 0 ? 0 : int(random() % unsigned(size)), 1 + int(random() % 70));
            set.assignRemapped(set, map, random() % 2 == 0);
            break;
          }
          default:
            // Reads only.
            if (size > 0) {
                EXPECT_LE(set.rank(int(random() % unsigned(size))), set.count());
            }
            break;
        }
        for (int s = 0; s < 2; ++s) {
            const std::vector<bool> bits = bitsOf(sets[s]);
            // Only this direction is asserted: the count may also move when the bits stay, as when
            // a write repeats a value.
            if (bits != before[s]) {
                ASSERT_NE(counts[s], sets[s].changes()) << "step " << step << " set " << s;
                ++moved;
            }
            // Compares with every earlier state of the same set, not just the last. A clear that
            // put the count back to 0, say, would meet an old entry with other bits here.
            for (const auto &[count, then] : seen[s]) {
                if (count == sets[s].changes()) {
                    ASSERT_EQ(then, bits) << "step " << step << " set " << s;
                }
            }
            seen[s].emplace_back(sets[s].changes(), bits);
        }
    }
    // Guards against a run that hardly changes anything and so proves nothing; a swap can add two.
    EXPECT_LT(1000, moved);
}
