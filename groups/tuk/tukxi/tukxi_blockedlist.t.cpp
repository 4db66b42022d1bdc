#include <tukxi_blockedlist.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <numeric>
#include <random>
#include <vector>

namespace tukxi_blockedlist_t {
namespace {

using tukxi::BlockedList;

std::vector<int> contentsOf(const BlockedList &list)
{
    std::pmr::vector<int> out;
    list.appendTo(&out);
    return std::vector<int>(out.begin(), out.end());
}

// Every way of reading the list gives the same elements.
void expectReadsAgree(const std::vector<int> &plain, const BlockedList &list)
{
    ASSERT_EQ(int(plain.size()), list.size());
    ASSERT_EQ(plain, contentsOf(list));
    std::vector<int> walked;
    list.forEach([&](int value) { walked.push_back(value); });
    ASSERT_EQ(plain, walked);
    std::vector<int> spans;
    list.forEachSpan([&](const int *first, int count) {
        ASSERT_GT(count, 0);  // no empty block
        spans.insert(spans.end(), first, first + count);
    });
    ASSERT_EQ(plain, spans);
    for (int i = 0; i < list.size(); ++i) {
        ASSERT_EQ(plain[i], list[i]) << "index " << i;
    }
}

TEST(BlockedListTest, EditsGiveTheListOfTheExample)
{
    BlockedList        rows(nullptr, 4);
    const std::vector<int> ascending{1, 3, 5, 7, 9, 11};
    rows.assign(ascending.data(), ascending.data() + ascending.size());
    EXPECT_EQ(2, rows.lowerBound(4));
    EXPECT_EQ(0, rows.lowerBound(-8));
    EXPECT_EQ(5, rows.lowerBound(11));
    EXPECT_EQ(6, rows.lowerBound(12));
    rows.insert(rows.lowerBound(4), 4);
    rows.erase(0);
    rows.insert(rows.size(), 20);
    EXPECT_EQ((std::vector<int>{3, 4, 5, 7, 9, 11, 20}), contentsOf(rows));
    rows.set(1, 6);
    EXPECT_EQ(6, rows[1]);
    rows.resize(9, INT_MAX);
    EXPECT_EQ((std::vector<int>{3, 6, 5, 7, 9, 11, 20, INT_MAX, INT_MAX}),
              contentsOf(rows));
    rows.resize(2);
    EXPECT_EQ((std::vector<int>{3, 6}), contentsOf(rows));
    rows.clear();
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(0, rows.lowerBound(5));
}

// Long random sequences of inserts at searched places, erases, writes,
// resizes and reassignments, at sizes that split and join blocks many
// times over, read back as a plain vector holds them; searches of the
// ascending list agree with std::lower_bound.
TEST(BlockedListTest, RandomEditsEqualAVector)
{
    std::mt19937         rng(4410);
    kyrma::TestAllocator ta;
    for (const int capacity : {4, 5, 16, 512}) {
        for (int round = 0; round < 12; ++round) {
            BlockedList      list(&ta, capacity);
            std::vector<int> plain;
            const int        start = int(rng() % 200);
            for (int i = 0; i < start; ++i) {
                plain.push_back(3 * i);
            }
            list.assign(plain.data(), plain.data() + plain.size());
            for (int step = 0; step < 2000; ++step) {
                const int n    = int(plain.size());
                const int kind = int(rng() % 16);
                if (kind < 7 || n == 0) {
                    // A value not yet held, at its ascending place.
                    const int value = int(rng() % 5000);
                    const int at    = int(std::lower_bound(plain.begin(),
                                                           plain.end(), value)
                                       - plain.begin());
                    ASSERT_EQ(at, list.lowerBound(value));
                    if (at < n && plain[at] == value) {
                        continue;
                    }
                    plain.insert(plain.begin() + at, value);
                    list.insert(at, value);
                }
                else if (kind < 14) {
                    const int at = int(rng() % n);
                    plain.erase(plain.begin() + at);
                    list.erase(at);
                }
                else if (kind == 14) {
                    // A write that keeps the order.
                    const int at  = int(rng() % n);
                    const int low = at > 0 ? plain[at - 1] + 1 : -100;
                    const int high =
                        at + 1 < n ? plain[at + 1] - 1 : plain[at] + 100;
                    const int value = low + int(rng() % (high - low + 1));
                    plain[at]       = value;
                    list.set(at, value);
                }
                else if (rng() % 8 == 0) {
                    // Placeholders at the end, then dropped again.
                    const int grow = int(rng() % 40);
                    list.resize(n + grow, INT_MAX);
                    plain.resize(std::size_t(n + grow), INT_MAX);
                    ASSERT_NO_FATAL_FAILURE(expectReadsAgree(plain, list));
                    const int keep = int(rng() % (n + 1));
                    list.resize(keep);
                    plain.resize(std::size_t(keep));
                }
                ASSERT_EQ(int(plain.size()), list.size());
                if (step % 97 == 0) {
                    ASSERT_NO_FATAL_FAILURE(expectReadsAgree(plain, list))
                        << "capacity " << capacity << " round " << round
                        << " step " << step;
                }
            }
            ASSERT_NO_FATAL_FAILURE(expectReadsAgree(plain, list));
            // Blocks stay between a quarter full and full, on average.
            if (list.size() > 4 * capacity) {
                EXPECT_LE(list.numBlocks(), 4 * list.size() / capacity + 2);
            }
        }
    }
    EXPECT_EQ(0, ta.numMismatches());
}

}  // namespace
}  // namespace tukxi_blockedlist_t
