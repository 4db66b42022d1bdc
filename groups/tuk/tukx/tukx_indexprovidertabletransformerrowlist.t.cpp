#include <tukx_indexprovidertabletransformerrowlist.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <set>
#include <vector>

namespace tukx_indexprovidertabletransformerrowlist_t {
namespace {

using tukx::IndexProviderTableTransformerRowList;
typedef IndexProviderTableTransformerRowList RowList;

// Every way of reading the list gives the elements of `plain`, and every
// search the plain one's place.
void expectReadsAgree(const std::vector<int> &plain, const RowList &list)
{
    ASSERT_EQ(int(plain.size()), list.size());
    ASSERT_EQ(plain.empty(), list.empty());
    std::pmr::vector<int> appended;
    list.appendTo(&appended);
    ASSERT_EQ(plain, std::vector<int>(appended.begin(), appended.end()));
    std::vector<int> walked;
    list.forEach([&](int value) { walked.push_back(value); });
    ASSERT_EQ(plain, walked);
    std::vector<int> spans;
    list.forEachSpan([&](const int *first, int count) {
        ASSERT_GT(count, 0);
        spans.insert(spans.end(), first, first + count);
    });
    ASSERT_EQ(plain, spans);
    std::vector<int> slotted;
    list.forEachWithSlot([&](int value, int) { slotted.push_back(value); });
    ASSERT_EQ(plain, slotted);
    for (int i = 0; i < list.size(); ++i) {
        ASSERT_EQ(plain[std::size_t(i)], list[i]) << "at " << i;
    }
    // Each element and the values beside it, of a long list a sample.
    const std::size_t step = plain.size() / 64 + 1;
    std::vector<int>  values = {INT_MIN, -1, INT_MAX};
    for (std::size_t i = 0; i < plain.size(); i += step) {
        values.insert(values.end(), {plain[i] - 1, plain[i], plain[i] + 1});
    }
    if (!plain.empty()) {
        values.push_back(plain.back() + 1);
    }
    for (const int value : values) {
        const int expected =
            int(std::lower_bound(plain.begin(), plain.end(), value) - plain.begin());
        ASSERT_EQ(expected, list.lowerBound(value)) << "value " << value;
        int slot = value % 5 - 2;  // any hint
        ASSERT_EQ(expected, list.lowerBound(value, &slot)) << "value " << value;
    }
}

// A value not in `plain`, below `limit`.
int freshValue(std::mt19937 *random, const std::vector<int> &plain, int limit)
{
    for (;;) {
        const int value = int((*random)() % unsigned(limit));
        if (!std::binary_search(plain.begin(), plain.end(), value)) {
            return value;
        }
    }
}

// Random edits of every kind, the list driven up past the array and down
// below its way back in phases, against a plain vector.
TEST(IndexProviderTableTransformerRowListTest, RandomEditsAgreeWithAPlainVector)
{
    const struct {
        unsigned seed;
        int      peak;  // the size a growing phase goes up to
    } k_CASES[] = {
        {1, RowList::k_INLINE - 1},
        {2, RowList::k_INLINE + 1},
        {3, 3 * RowList::k_INLINE},
        {4, 40 * RowList::k_INLINE},  // several blocks
    };
    for (const auto &c : k_CASES) {
        SCOPED_TRACE(c.seed);
        std::mt19937     random(c.seed);
        RowList          list;
        std::vector<int> plain;
        const int        limit = 8 * c.peak + 64;
        bool             growing = true;
        int              wentToBlocks = 0;
        int              cameBack     = 0;
        for (int step = 0; step < 3000; ++step) {
            SCOPED_TRACE(step);
            const bool wasInline = list.isInline();
            if (int(plain.size()) >= c.peak) {
                growing = false;
            }
            else if (plain.empty()) {
                growing = true;
            }
            const bool grow = plain.empty() || random() % 8 < (growing ? 6u : 2u);
            switch (random() % 10) {
              case 0:
                if (grow) {
                    // `insert` at the place that keeps it ascending.
                    const int  value = freshValue(&random, plain, limit);
                    const auto at    = std::lower_bound(plain.begin(), plain.end(), value);
                    list.insert(int(at - plain.begin()), value);
                    plain.insert(at, value);
                }
                else {
                    const int at = int(random() % plain.size());
                    list.erase(at);
                    plain.erase(plain.begin() + at);
                }
                break;
              case 1: {
                // What the provider does to insert rows: the list grown by
                // INT_MAX, its tail rewritten.
                const int added = 1 + int(random() % 4);
                list.resize(int(plain.size()) + added, INT_MAX);
                const int first = int(plain.size());
                for (int k = 0; k < added; ++k) {
                    const int value = (plain.empty() ? 0 : plain.back()) + 1
                                      + int(random() % 3);
                    plain.push_back(value);
                }
                for (int k = first; k < int(plain.size()); ++k) {
                    list.set(k, plain[std::size_t(k)]);
                }
                break;
              }
              case 2:
                if (!plain.empty()) {
                    const int size = int(random() % plain.size());
                    list.resize(size);
                    plain.resize(std::size_t(size));
                }
                break;
              case 3:
                if (random() % 20 == 0) {
                    // A new list of a size about the array's.
                    std::set<int> values;
                    const int     size = int(random() % unsigned(c.peak + 2));
                    while (int(values.size()) < size) {
                        values.insert(int(random() % unsigned(limit)));
                    }
                    plain.assign(values.begin(), values.end());
                    list.assign(plain.data(), plain.data() + plain.size());
                }
                else if (random() % 40 == 0) {
                    list.clear();
                    plain.clear();
                }
                break;
              default:
                if (grow) {
                    const int value = freshValue(&random, plain, limit);
                    int       slot  = int(random() % 7) - 1;
                    const int at    = random() % 2 ? list.insertSorted(value, &slot)
                                                   : list.insertSorted(value);
                    const auto expected =
                        std::lower_bound(plain.begin(), plain.end(), value);
                    ASSERT_EQ(int(expected - plain.begin()), at);
                    plain.insert(expected, value);
                }
                else {
                    const int value = plain[random() % plain.size()];
                    int       slot  = int(random() % 7) - 1;
                    if (random() % 2) {
                        list.lowerBound(value, &slot);  // the block found last
                    }
                    list.prefetchSlot(slot);
                    list.prefetchPlace(value);
                    const auto expected =
                        std::lower_bound(plain.begin(), plain.end(), value);
                    ASSERT_EQ(int(expected - plain.begin()), list.eraseSorted(value, slot));
                    plain.erase(expected);
                }
                break;
            }
            expectReadsAgree(plain, list);
            // In the array up to its size; back in it once down to a
            // quarter of it, and no earlier.
            if (int(plain.size()) > RowList::k_INLINE) {
                ASSERT_FALSE(list.isInline());
            }
            if (int(plain.size()) <= RowList::k_BACK_INLINE) {
                ASSERT_TRUE(list.isInline());
            }
            wentToBlocks += wasInline && !list.isInline();
            cameBack += !wasInline && list.isInline();
        }
        if (c.peak > RowList::k_INLINE) {
            EXPECT_GT(wentToBlocks, 2);
            EXPECT_GT(cameBack, 2);
        }
    }
}

// A list that left the array for the blocks stays there until it is down
// to a quarter of the array: one near the border does not move at every
// write.
TEST(IndexProviderTableTransformerRowListTest, AListNearTheBorderStaysWhereItIs)
{
    RowList list;
    for (int i = 0; i < RowList::k_INLINE; ++i) {
        list.insertSorted(2 * i);
        ASSERT_TRUE(list.isInline());
    }
    list.insertSorted(1);
    ASSERT_FALSE(list.isInline());
    for (int i = RowList::k_INLINE; i > RowList::k_BACK_INLINE; --i) {
        list.erase(list.size() - 1);
        ASSERT_FALSE(list.isInline()) << list.size();
    }
    list.eraseSorted(0);
    ASSERT_EQ(RowList::k_BACK_INLINE, list.size());
    ASSERT_TRUE(list.isInline());
    std::vector<int> expected = {1};
    for (int i = 1; i < RowList::k_BACK_INLINE; ++i) {
        expected.push_back(2 * i);
    }
    expectReadsAgree(expected, list);
}

}  // namespace
}  // namespace tukx_indexprovidertabletransformerrowlist_t
