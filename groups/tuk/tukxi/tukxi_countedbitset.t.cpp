#include <tukxi_countedbitset.h>

#include <tukxi_indexmap.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// The bits the set should hold, checked through every query.
void expectSameBits(const tukxi::CountedBitSet &set, const std::vector<bool> &bits)
{
    ASSERT_EQ(int(bits.size()), set.size());
    std::vector<int> ones;
    for (int i = 0; i < int(bits.size()); ++i) {
        ASSERT_EQ(bits[std::size_t(i)], set.test(i)) << "bit " << i;
        ASSERT_EQ(int(ones.size()), set.rank(i)) << "rank " << i;
        if (bits[std::size_t(i)]) {
            ones.push_back(i);
        }
    }
    ASSERT_EQ(int(ones.size()), set.count());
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
        for (const int k : {0, 1, 2, 5, 64, 130, 600}) {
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
        for (const bool value : {false, true}) {
            tukxi::CountedBitSet set;
            set.assign(size, value);
            expectSameBits(set, std::vector<bool>(std::size_t(size), value));
        }
    }
}

TEST(CountedBitSetTest, RandomFlipsAgreeWithAPlainVector)
{
    std::mt19937 rng(7);
    for (const int size : {1, 70, 600, 3000}) {
        tukxi::CountedBitSet set;
        std::vector<bool>    bits(std::size_t(size), false);
        set.assign(size, false);
        for (int step = 0; step < 400; ++step) {
            const int  position = int(rng() % unsigned(size));
            const bool value    = rng() % 3 != 0;
            set.set(position, value);
            bits[std::size_t(position)] = value;
            if (step % 50 == 0) {
                expectSameBits(set, bits);
            }
        }
        expectSameBits(set, bits);
    }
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
            expected.push_back(origin < 0 ? fill : bits[std::size_t(origin)]);
        }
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
    map.insertNew(0, 5000);
    allocator.setAllocationLimit(0);
    EXPECT_THROW(set.assignRemapped(set, map, true), std::bad_alloc);
    allocator.setAllocationLimit(-1);
    std::vector<bool> bits(1000, false);
    bits[10] = bits[900] = true;
    expectSameBits(set, bits);
}

}  // namespace
