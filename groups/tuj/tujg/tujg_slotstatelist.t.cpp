#include <tujg_slotstatelist.h>

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tujg_slotstatelist_test {
namespace {

using tujg::SlotStateList;

std::vector<unsigned char> bytesOf(const SlotStateList &list)
{
    return std::vector<unsigned char>(list.begin(), list.end());
}

// Random steps on a few lists and on plain vectors beside them: resizes
// (growing within the list's own room, past it and back, shrinking),
// fills, clears, writes of single bytes, copies and moves between them.
// After every step each list holds what its vector holds, and two lists
// are equal exactly when their vectors are.
TEST(SlotStateList, HoldsWhatAPlainVectorHolds)
{
    int grownPastRoom = 0;
    int movedFrom     = 0;
    for (unsigned seed = 1; seed <= 200; ++seed) {
        std::mt19937               random(seed);
        const auto                 pick = [&](unsigned n) { return unsigned(random() % n); };
        SlotStateList              lists[3];
        std::vector<unsigned char> plain[3];
        for (int step = 0; step < 60; ++step) {
            const unsigned    which = pick(3), other = pick(3);
            // Mostly sizes a row has (a few nodes), now and then more.
            const std::size_t room  = SlotStateList::k_INLINE;
            const std::size_t size  = pick(8) == 0 ? room + 1 + pick(40) : pick(room + 5);
            const auto        value = static_cast<unsigned char>(pick(3));
            std::string       what;
            switch (pick(7)) {
              case 0:
                what = "resize " + std::to_string(size);
                grownPastRoom += size > SlotStateList::k_INLINE;
                lists[which].resize(size);
                plain[which].resize(size);
                break;
              case 1:
                what = "assign " + std::to_string(size);
                lists[which].assign(size, value);
                plain[which].assign(size, value);
                break;
              case 2:
                what = "clear";
                lists[which].clear();
                plain[which].clear();
                break;
              case 3:
                what = "write";
                if (!plain[which].empty()) {
                    const std::size_t at = pick(unsigned(plain[which].size()));
                    lists[which][at]     = value;
                    plain[which][at]     = value;
                }
                break;
              case 4:
                what           = "copy";
                lists[which]   = lists[other];
                plain[which]   = plain[other];
                break;
              case 5: {
                what = "move";
                SlotStateList              moved(std::move(lists[other]));
                std::vector<unsigned char> movedPlain = std::move(plain[other]);
                plain[other].clear();
                EXPECT_TRUE(lists[other].empty()) << seed;  // moved from: empty
                lists[which] = std::move(moved);
                plain[which] = std::move(movedPlain);
                movedFrom += which != other;
              } break;
              default: {
                what = "copy made";
                const SlotStateList copy(lists[other]);
                EXPECT_EQ(plain[other], bytesOf(copy)) << seed;
              } break;
            }
            for (int k = 0; k < 3; ++k) {
                ASSERT_EQ(plain[k], bytesOf(lists[k]))
                    << "seed " << seed << " step " << step << " " << what << " list " << k;
                ASSERT_EQ(plain[k].size(), lists[k].size());
                ASSERT_EQ(plain[k].empty(), lists[k].empty());
                ASSERT_EQ(plain[k] == plain[which], lists[k] == lists[which]);
            }
        }
    }
    EXPECT_LT(100, grownPastRoom);
    EXPECT_LT(100, movedFrom);
}

// A list keeps its bytes in two words.  Past the most it holds, a resize
// or a fill throws and leaves the list as it was, its bytes in place or on
// the heap.
TEST(SlotStateList, RefusesMoreThanItHoldsAndKeepsItsBytes)
{
    for (const std::size_t size : {std::size_t(3), std::size_t(SlotStateList::k_INLINE + 9)}) {
        SlotStateList list;
        list.assign(size, 7);
        const std::vector<unsigned char> before = bytesOf(list);
        EXPECT_THROW(list.resize(SlotStateList::k_MAX_SIZE + 1), std::length_error) << size;
        EXPECT_THROW(list.assign(SlotStateList::k_MAX_SIZE + 1, 1), std::length_error) << size;
        EXPECT_EQ(before, bytesOf(list)) << size;
        list.resize(size + 1);
        EXPECT_EQ(0, list[size]) << size;
        EXPECT_EQ(7, list[size - 1]) << size;
    }
    EXPECT_EQ(16u, sizeof(SlotStateList));
}

}  // namespace
}  // namespace tujg_slotstatelist_test
