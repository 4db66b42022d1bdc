#include <tukxi_blockedlist.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>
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

// Sorted inserts (duplicates too), erases at random places and searches at
// every position, against a plain sorted vector and against the two-step
// insert at the searched place: the same elements, positions and searches,
// at capacities that split and join blocks many times over.
TEST(BlockedListTest, SortedInsertsEqualASortedVector)
{
    std::mt19937         rng(9127);
    kyrma::TestAllocator ta;
    for (const int capacity : {4, 5, 16, 128}) {
        for (int round = 0; round < 8; ++round) {
            BlockedList      list(&ta, capacity);
            BlockedList      twoStep(&ta, capacity);
            std::vector<int> plain;
            const int        range = round % 2 == 0 ? 60 : 100000;
            if (round % 4 >= 2) {
                const int count = int(rng() % 300);
                for (int i = 0; i < count; ++i) {
                    plain.push_back(int(rng() % range));
                }
                std::sort(plain.begin(), plain.end());
                list.assign(plain.data(), plain.data() + plain.size());
                twoStep.assign(plain.data(), plain.data() + plain.size());
            }
            for (int step = 0; step < 1500; ++step) {
                const int n = int(plain.size());
                if (rng() % 5 < 3 || n == 0) {
                    const int value = int(rng() % range) - 2;
                    const int at    = int(std::lower_bound(plain.begin(),
                                                           plain.end(), value)
                                       - plain.begin());
                    plain.insert(plain.begin() + at, value);
                    ASSERT_EQ(at, list.insertSorted(value))
                        << "capacity " << capacity << " step " << step;
                    twoStep.insert(twoStep.lowerBound(value), value);
                }
                else {
                    const int at = int(rng() % n);
                    plain.erase(plain.begin() + at);
                    list.erase(at);
                    twoStep.erase(at);
                }
                if (step % 50 == 0) {
                    ASSERT_NO_FATAL_FAILURE(expectReadsAgree(plain, list));
                    ASSERT_NO_FATAL_FAILURE(expectReadsAgree(plain, twoStep));
                    // Searches for every element, between them and beyond.
                    for (std::size_t i = 0; i <= plain.size(); ++i) {
                        const int below = i < plain.size() ? plain[i] : range;
                        for (const int value : {below - 1, below, below + 1}) {
                            ASSERT_EQ(int(std::lower_bound(plain.begin(),
                                                           plain.end(), value)
                                          - plain.begin()),
                                      list.lowerBound(value))
                                << "value " << value;
                        }
                    }
                }
            }
            ASSERT_NO_FATAL_FAILURE(expectReadsAgree(plain, list));
            ASSERT_NO_FATAL_FAILURE(expectReadsAgree(plain, twoStep));
            if (list.size() > 4 * capacity) {
                EXPECT_LE(list.numBlocks(), 4 * list.size() / capacity + 2);
            }
        }
    }
    EXPECT_EQ(0, ta.numMismatches());
}

// Sorted erases (duplicates too) with sorted inserts, erases and inserts
// at positions, writes and resizes, on lists long enough for hundreds of
// blocks and dozens of groups of them, and back down to one: the erased
// position is the first of the equal values, and every read and search
// agrees with a plain sorted vector.
TEST(BlockedListTest, SortedErasesEqualASortedVector)
{
    std::mt19937         rng(5521);
    kyrma::TestAllocator ta;
    for (const int capacity : {4, 5, 16, 128}) {
        for (int round = 0; round < 6; ++round) {
            BlockedList      list(&ta, capacity);
            std::vector<int> plain;
            const int        range = round % 2 == 0 ? 50 : 1000000;
            // Growing, then shrinking, then around a middle size.
            const int phases[] = {3000, 0, 600};
            for (const int target : phases) {
                for (int step = 0; step < 4000; ++step) {
                    const int n    = int(plain.size());
                    const int kind = int(rng() % 10);
                    const bool grow = n < target ? kind < 7 : kind < 3;
                    if (grow || n == 0) {
                        const int value = int(rng() % range);
                        const int at    = int(std::lower_bound(plain.begin(),
                                                               plain.end(), value)
                                           - plain.begin());
                        plain.insert(plain.begin() + at, value);
                        if (kind % 2 == 0) {
                            ASSERT_EQ(at, list.insertSorted(value));
                        }
                        else {
                            list.insert(at, value);
                        }
                    }
                    else if (kind == 9) {
                        const int at = int(rng() % n);
                        plain.erase(plain.begin() + at);
                        list.erase(at);
                    }
                    else {
                        const int value = plain[rng() % std::size_t(n)];
                        const int at    = int(std::lower_bound(plain.begin(),
                                                               plain.end(), value)
                                           - plain.begin());
                        plain.erase(plain.begin() + at);
                        ASSERT_EQ(at, list.eraseSorted(value))
                            << "capacity " << capacity << " value " << value;
                    }
                    ASSERT_EQ(int(plain.size()), list.size());
                    if (step % 331 == 0) {
                        ASSERT_NO_FATAL_FAILURE(expectReadsAgree(plain, list))
                            << "capacity " << capacity << " step " << step;
                        for (int probe = 0; probe < 64; ++probe) {
                            const int value = int(rng() % (range + 2)) - 1;
                            ASSERT_EQ(int(std::lower_bound(plain.begin(),
                                                           plain.end(), value)
                                          - plain.begin()),
                                      list.lowerBound(value))
                                << "value " << value;
                        }
                    }
                }
                ASSERT_NO_FATAL_FAILURE(expectReadsAgree(plain, list));
                if (list.size() > 4 * capacity) {
                    EXPECT_LE(list.numBlocks(), 4 * list.size() / capacity + 2);
                }
            }
            // Cut down and grown again with placeholders, then written in
            // order: the searches follow the writes of the last elements.
            const int keep = int(plain.size()) / 3;
            list.resize(keep);
            plain.resize(std::size_t(keep));
            list.resize(keep + 40 * capacity, INT_MAX);
            plain.resize(std::size_t(keep + 40 * capacity), INT_MAX);
            ASSERT_NO_FATAL_FAILURE(expectReadsAgree(plain, list));
            int next = keep > 0 ? plain[std::size_t(keep - 1)] : 0;
            for (std::size_t i = std::size_t(keep); i < plain.size(); ++i) {
                next += int(rng() % 3) + 1;
                plain[i] = next;
                list.set(int(i), next);
            }
            ASSERT_NO_FATAL_FAILURE(expectReadsAgree(plain, list));
            for (std::size_t i = 0; i < plain.size(); i += 7) {
                for (const int value : {plain[i] - 1, plain[i], plain[i] + 1}) {
                    ASSERT_EQ(int(std::lower_bound(plain.begin(), plain.end(),
                                                   value)
                                  - plain.begin()),
                              list.lowerBound(value))
                        << "capacity " << capacity << " value " << value;
                }
            }
        }
    }
    EXPECT_EQ(0, ta.numMismatches());
}

// A list of thousands of blocks, more groups of them than a search
// counts whole: edits at searched places and at positions, and searches
// and reads everywhere, against a plain sorted vector.
TEST(BlockedListTest, ListsOfHundredsOfGroupsEqualASortedVector)
{
    std::mt19937         rng(3307);
    kyrma::TestAllocator ta;
    BlockedList          list(&ta, 4);
    std::vector<int>     plain;
    for (int i = 0; i < 24000; ++i) {
        plain.push_back(4 * i);
    }
    list.assign(plain.data(), plain.data() + plain.size());
    ASSERT_GT(list.numBlocks(), 16 * 300);
    for (int step = 0; step < 3000; ++step) {
        const int n     = int(plain.size());
        const int kind  = int(rng() % 4);
        const int value = int(rng() % (4 * 24000 + 8)) - 4;
        const int at    = int(std::lower_bound(plain.begin(), plain.end(), value)
                           - plain.begin());
        ASSERT_EQ(at, list.lowerBound(value)) << "step " << step;
        if (kind == 0) {
            plain.insert(plain.begin() + at, value);
            ASSERT_EQ(at, list.insertSorted(value)) << "step " << step;
        }
        else if (kind == 1) {
            plain.insert(plain.begin() + at, value);
            list.insert(at, value);
        }
        else if (kind == 2) {
            const int held  = plain[rng() % std::size_t(n)];
            const int first = int(std::lower_bound(plain.begin(), plain.end(), held)
                                  - plain.begin());
            plain.erase(plain.begin() + first);
            ASSERT_EQ(first, list.eraseSorted(held)) << "step " << step;
        }
        else {
            const int position = int(rng() % std::size_t(n));
            ASSERT_EQ(plain[std::size_t(position)], list[position]);
            plain.erase(plain.begin() + position);
            list.erase(position);
        }
    }
    ASSERT_NO_FATAL_FAILURE(expectReadsAgree(plain, list));
    EXPECT_EQ(0, ta.numMismatches());
}

// Short lists, of one block to a little over one group of blocks and
// back to none, edited only by sorted inserts and erases: every step's
// position and a search at each side of every element agree with a plain
// sorted vector, as do all the reads, while blocks split, join and go.
TEST(BlockedListTest, ShortListsEditedBySearchEqualASortedVector)
{
    std::mt19937         rng(7719);
    kyrma::TestAllocator ta;
    // 20 and 40: a block's last run of 16 is counted whole while the slot
    // reaches past it, over the stale values an erase leaves behind its
    // last element, and element by element where it does not.
    for (const int capacity : {4, 7, 128, 20, 40}) {
        // Up to a little over 16 blocks of three quarters full.
        const int most = 17 * capacity * 3 / 4 + 3;
        for (int round = 0; round < 4; ++round) {
            BlockedList      list(&ta, capacity);
            std::vector<int> plain;
            const int        range = round % 2 == 0 ? 40 : 100000;
            int              target = int(rng() % std::size_t(most)) + 1;
            for (int step = 0; step < 2500; ++step) {
                if (step % 400 == 0) {
                    target = int(rng() % std::size_t(most)) + 1;
                }
                const int n    = int(plain.size());
                const bool grow = n == 0 || (n < target ? rng() % 4 != 0
                                                        : rng() % 4 == 0);
                if (grow) {
                    const int value = int(rng() % std::size_t(range));
                    const int at    = int(std::lower_bound(plain.begin(),
                                                           plain.end(), value)
                                       - plain.begin());
                    plain.insert(plain.begin() + at, value);
                    ASSERT_EQ(at, list.insertSorted(value))
                        << "capacity " << capacity << " step " << step;
                }
                else {
                    const int value = plain[rng() % std::size_t(n)];
                    const int at    = int(std::lower_bound(plain.begin(),
                                                           plain.end(), value)
                                       - plain.begin());
                    plain.erase(plain.begin() + at);
                    ASSERT_EQ(at, list.eraseSorted(value))
                        << "capacity " << capacity << " step " << step;
                }
                ASSERT_EQ(int(plain.size()), list.size());
                const int probes[] = {
                    -1, range, int(rng() % std::size_t(range)),
                    plain.empty() ? 0 : plain[rng() % plain.size()],
                    plain.empty() ? 0 : plain[rng() % plain.size()] + 1};
                for (const int value : probes) {
                    ASSERT_EQ(int(std::lower_bound(plain.begin(), plain.end(),
                                                   value)
                                  - plain.begin()),
                              list.lowerBound(value))
                        << "capacity " << capacity << " step " << step
                        << " value " << value;
                }
                if (step % 97 == 0) {
                    ASSERT_NO_FATAL_FAILURE(expectReadsAgree(plain, list));
                    for (std::size_t i = 0; i < plain.size(); ++i) {
                        for (const int value : {plain[i], plain[i] + 1}) {
                            ASSERT_EQ(int(std::lower_bound(plain.begin(),
                                                           plain.end(), value)
                                          - plain.begin()),
                                      list.lowerBound(value))
                                << "capacity " << capacity << " value "
                                << value;
                        }
                    }
                }
            }
            // Down to none, each erase of the first, then of the last.
            while (!plain.empty()) {
                const bool first = plain.size() % 2 == 0;
                const int  value = first ? plain.front() : plain.back();
                const int  at    = int(std::lower_bound(plain.begin(),
                                                        plain.end(), value)
                                    - plain.begin());
                plain.erase(plain.begin() + at);
                ASSERT_EQ(at, list.eraseSorted(value));
                ASSERT_EQ(int(plain.size()), list.lowerBound(range));
            }
            EXPECT_EQ(0, list.numBlocks());
            EXPECT_EQ(0, list.lowerBound(5));
        }
    }
    EXPECT_EQ(0, ta.numMismatches());
}

// The position of the first element of `plain` not below `value`.
int plainLowerBound(const std::vector<int> &plain, int value)
{
    return int(std::lower_bound(plain.begin(), plain.end(), value)
               - plain.begin());
}

// Sorted inserts that report their block's slot, amid erases that split,
// join and free blocks: the slot is that of the block now holding the
// inserted element, the list and the positions are those of the plain
// insert, and asking for any slot (kept ones gone stale, none, past the
// pool) reads inside the list and changes nothing.
// A list emptied by every kind of edit and filled again by every kind
// (an emptied list may keep its block for the next fill) equals a vector
// throughout, and reports no block and the slot -1 while empty.
TEST(BlockedListTest, ListsEmptiedAndFilledAgainEqualAVector)
{
    std::mt19937         rng(5171);
    kyrma::TestAllocator ta;
    for (const int capacity : {4, 128}) {
        BlockedList      list(&ta, capacity);
        std::vector<int> plain;
        for (int round = 0; round < 300; ++round) {
            // Filled by sorted inserts, inserts at a position or a resize.
            const int fill = round % 3;
            const int n    = 1 + int(rng() % 3);
            for (int i = 0; i < n; ++i) {
                const int value = int(rng() % 50);
                if (fill == 0) {
                    const int at = int(std::lower_bound(plain.begin(), plain.end(), value)
                                       - plain.begin());
                    plain.insert(plain.begin() + at, value);
                    ASSERT_EQ(at, list.insertSorted(value));
                }
                else if (fill == 1) {
                    const int at = int(rng() % (plain.size() + 1));
                    plain.insert(plain.begin() + at, value);
                    list.insert(at, value);
                }
            }
            if (fill == 2) {
                plain.resize(std::size_t(n), 7);
                list.resize(n, 7);
            }
            ASSERT_NO_FATAL_FAILURE(expectReadsAgree(plain, list));
            ASSERT_EQ(1, list.numBlocks());
            ASSERT_EQ(0, list.lowerBound(-1));
            ASSERT_EQ(n, list.lowerBound(100));
            // Emptied by sorted erases, erases at a position or a resize.
            const int empty = (round / 3) % 3;
            while (!plain.empty()) {
                if (empty == 0 && std::is_sorted(plain.begin(), plain.end())) {
                    const int value = plain[rng() % plain.size()];
                    const int at = int(std::lower_bound(plain.begin(), plain.end(), value)
                                       - plain.begin());
                    plain.erase(plain.begin() + at);
                    ASSERT_EQ(at, list.eraseSorted(value));
                }
                else if (empty == 2) {
                    plain.clear();
                    list.resize(0);
                }
                else {
                    const int at = int(rng() % plain.size());
                    plain.erase(plain.begin() + at);
                    list.erase(at);
                }
            }
            ASSERT_NO_FATAL_FAILURE(expectReadsAgree(plain, list));
            EXPECT_EQ(0, list.numBlocks());
            EXPECT_EQ(0, list.lowerBound(25));
            int slot = int(rng() % 5);
            EXPECT_EQ(0, list.lowerBound(25, &slot));
            EXPECT_EQ(-1, slot);
        }
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(BlockedListTest, SortedInsertsReportTheirBlocksSlot)
{
    struct Case {
        int capacity;
        int range;
        int steps;
    };
    const Case cases[] = {{4, 50, 800}, {5, 100000, 1500}, {16, 3000, 3000}};
    std::mt19937         rng(4411);
    kyrma::TestAllocator ta;
    for (const Case &c : cases) {
        BlockedList      list(&ta, c.capacity);
        BlockedList      plainInserts(&ta, c.capacity);
        std::vector<int> plain;
        std::vector<int> kept;  // every slot reported so far
        for (int step = 0; step < c.steps; ++step) {
            const int n = int(plain.size());
            if (rng() % 3 < 2 || n == 0) {
                const int value = int(rng() % unsigned(c.range));
                const int at    = plainLowerBound(plain, value);
                plain.insert(plain.begin() + at, value);
                int slot = -1;
                ASSERT_EQ(at, list.insertSorted(value, &slot)) << step;
                ASSERT_EQ(at, plainInserts.insertSorted(value)) << step;
                ASSERT_EQ(list.slotOf(at), slot)
                    << "capacity " << c.capacity << " step " << step;
                kept.push_back(slot);
            }
            else {
                const int at = int(rng() % unsigned(n));
                plain.erase(plain.begin() + at);
                list.erase(at);
                plainInserts.erase(at);
            }
            list.prefetchSlot(kept.empty() ? 0 : kept[rng() % kept.size()]);
        }
        for (const int slot : {-1, INT_MIN, INT_MAX, 1 << 20}) {
            list.prefetchSlot(slot);
        }
        for (const int slot : kept) {
            list.prefetchSlot(slot);
        }
        ASSERT_NO_FATAL_FAILURE(expectReadsAgree(plain, list));
        ASSERT_NO_FATAL_FAILURE(expectReadsAgree(plain, plainInserts));
    }
    BlockedList empty;
    empty.prefetchSlot(0);
    EXPECT_EQ(0, empty.size());
    EXPECT_EQ(0, ta.numMismatches());
}

// Lists of one block to a little over a group of them whose elements run
// from INT_MIN to INT_MAX, repeated at both ends: searches for the
// extremes, for every element and beside it, and sorted inserts and
// erases of the extremes, agree with a plain sorted vector however many
// of a group's blocks are taken.
TEST(BlockedListTest, SearchesOfTheExtremesInListsOfAGroup)
{
    std::mt19937 rng(6203);
    for (int blocks = 1; blocks <= 18; ++blocks) {
        for (const int extremes : {0, 1, 3}) {
            // Three elements a block, as an assign of capacity 4 fills.
            const int        count = 3 * blocks;
            std::vector<int> plain;
            for (int i = 0; i < extremes && int(plain.size()) < count; ++i) {
                plain.push_back(INT_MIN);
            }
            while (int(plain.size()) < count - extremes) {
                plain.push_back(int(rng() % 40) - 20);
            }
            while (int(plain.size()) < count) {
                plain.push_back(INT_MAX);
            }
            std::sort(plain.begin(), plain.end());
            BlockedList list(nullptr, 4);
            list.assign(plain.data(), plain.data() + plain.size());
            ASSERT_EQ(blocks, list.numBlocks());
            for (int edit = 0; edit < 6; ++edit) {
                std::vector<int> probes{INT_MIN, INT_MIN + 1, INT_MAX - 1,
                                        INT_MAX};
                for (const int value : plain) {
                    probes.push_back(value);
                    if (value > INT_MIN) {
                        probes.push_back(value - 1);
                    }
                    if (value < INT_MAX) {
                        probes.push_back(value + 1);
                    }
                }
                for (const int value : probes) {
                    ASSERT_EQ(plainLowerBound(plain, value), list.lowerBound(value))
                        << "blocks " << blocks << " edit " << edit << " value "
                        << value;
                }
                // Edits that split and join blocks at both ends.
                const int value = edit % 3 == 0 ? INT_MAX
                                  : edit % 3 == 1 ? INT_MIN
                                                  : int(rng() % 40) - 20;
                const int at = plainLowerBound(plain, value);
                if (edit < 3) {
                    plain.insert(plain.begin() + at, value);
                    ASSERT_EQ(at, list.insertSorted(value)) << "blocks " << blocks;
                }
                else if (at < int(plain.size()) && plain[std::size_t(at)] == value) {
                    plain.erase(plain.begin() + at);
                    ASSERT_EQ(at, list.eraseSorted(value)) << "blocks " << blocks;
                }
                ASSERT_NO_FATAL_FAILURE(expectReadsAgree(plain, list));
            }
        }
    }
}

// A sorted insert into an empty, a cleared or a padded list, and at the
// ends of full blocks.
TEST(BlockedListTest, SortedInsertsAtTheEdges)
{
    BlockedList rows(nullptr, 4);
    EXPECT_EQ(0, rows.insertSorted(5));
    EXPECT_EQ(0, rows.insertSorted(1));
    EXPECT_EQ(2, rows.insertSorted(9));
    EXPECT_EQ(3, rows.insertSorted(10));  // the block is full now
    EXPECT_EQ(4, rows.insertSorted(11));  // past the end of a full block
    EXPECT_EQ(1, rows.insertSorted(5));   // before the equal one
    EXPECT_EQ((std::vector<int>{1, 5, 5, 9, 10, 11}), contentsOf(rows));
    rows.clear();
    EXPECT_EQ(0, rows.insertSorted(3));
    EXPECT_EQ((std::vector<int>{3}), contentsOf(rows));
    rows.resize(3, INT_MAX);  // placeholders at the end stay last
    EXPECT_EQ(1, rows.insertSorted(4));
    EXPECT_EQ((std::vector<int>{3, 4, INT_MAX, INT_MAX}), contentsOf(rows));
    rows.set(2, 6);
    rows.set(3, 7);  // a write of a block's last element moves the searches
    EXPECT_EQ(3, rows.lowerBound(7));
    EXPECT_EQ(4, rows.insertSorted(8));
    EXPECT_EQ((std::vector<int>{3, 4, 6, 7, 8}), contentsOf(rows));
}

// A sorted erase of the first, the last and a repeated value, and of the
// last element of a block, which the searches after it see.
TEST(BlockedListTest, SortedErasesAtTheEdges)
{
    BlockedList            rows(nullptr, 4);
    const std::vector<int> ascending{2, 4, 4, 4, 6, 8, 10, 12, 14};
    rows.assign(ascending.data(), ascending.data() + ascending.size());
    EXPECT_EQ(1, rows.eraseSorted(4));  // the first of the equal ones
    EXPECT_EQ((std::vector<int>{2, 4, 4, 6, 8, 10, 12, 14}), contentsOf(rows));
    EXPECT_EQ(0, rows.eraseSorted(2));
    EXPECT_EQ(6, rows.eraseSorted(14));
    EXPECT_EQ((std::vector<int>{4, 4, 6, 8, 10, 12}), contentsOf(rows));
    EXPECT_EQ(3, rows.eraseSorted(8));  // the last of the first block
    EXPECT_EQ((std::vector<int>{4, 4, 6, 10, 12}), contentsOf(rows));
    EXPECT_EQ(2, rows.lowerBound(6));
    EXPECT_EQ(3, rows.lowerBound(7));
    EXPECT_EQ(3, rows.lowerBound(10));
    EXPECT_EQ(4, rows.lowerBound(11));
    EXPECT_EQ(6, rows[2]);
    EXPECT_EQ(10, rows[3]);
    while (!rows.empty()) {
        const int first = rows[0];
        EXPECT_EQ(0, rows.eraseSorted(first));
    }
    EXPECT_EQ(0, rows.numBlocks());
    EXPECT_EQ(0, rows.insertSorted(5));
    EXPECT_EQ((std::vector<int>{5}), contentsOf(rows));
}

// Searches, sorted inserts and erases given the slot of a block as a hint:
// each value's hint is the slot its last search or insert reported, gone
// stale by the splits, joins and shifts of the edits since, or a slot
// drawn at random, of no block, free or out of range; an insert's is also
// the slot its look-ahead (`prefetchPlace`) gave.  The lists grow past a
// group of blocks (from where they take the hint and keep their blocks'
// heads), shrink to a few blocks and grow again.  Whatever the hint, the
// results are those of the plain search, insert and erase, and the slot
// reported is that of the block holding the place found.
TEST(BlockedListTest, HintedSearchesAndErasesEqualThePlainOnes)
{
    struct Case {
        int capacity;
        int range;   // values drawn from 0 to range - 1
        int target;  // the size the edits grow the list to
    };
    const Case cases[] = {
        {4, 60, 200}, {5, 100000, 700}, {16, 3000, 2500}, {128, 1000000, 9000}};
    std::mt19937         rng(9151);
    kyrma::TestAllocator ta;
    for (const Case &c : cases) {
        BlockedList        list(&ta, c.capacity);
        std::vector<int>   plain;
        std::map<int, int> hints;  // value: the slot last reported for it
        auto hintOf = [&](int value) {
            switch (rng() % 4) {
              case 0:
                return int(rng() % unsigned(list.numBlocks() + 3)) - 1;
              case 1:
                return int(rng()) | INT_MIN;
              default: {
                const auto it = hints.find(value);
                return it == hints.end() ? -1 : it->second;
              }
            }
        };
        // The slot of the block holding the place `at` (the last block's
        // at the end).
        auto slotAt = [&](int at) {
            return list.slotOf(std::min(at, list.size() - 1));
        };
        // Grown, shrunk to a few blocks, grown again.
        const int phases[] = {c.target, 2 * c.capacity, c.target};
        for (int step = 0; step < 9 * c.target; ++step) {
            const int target = phases[step / (3 * c.target)];
            const int n      = int(plain.size());
            const int kind   = int(rng() % 8);
            if (n == 0 || (n < target ? kind < 5 : kind < 2)) {
                const int value = int(rng() % unsigned(c.range));
                const int at    = plainLowerBound(plain, value);
                plain.insert(plain.begin() + at, value);
                // The look-ahead's slot, or a hint as for the searches.
                int slot = rng() % 2 == 0 ? list.prefetchPlace(value) : hintOf(value);
                ASSERT_EQ(at, list.insertSorted(value, &slot))
                    << "capacity " << c.capacity << " step " << step;
                ASSERT_EQ(slotAt(at), slot) << "capacity " << c.capacity
                                            << " step " << step;
                hints[value] = slot;
            }
            else if (kind == 7) {
                const int at = int(rng() % unsigned(n));
                plain.erase(plain.begin() + at);
                list.erase(at);
            }
            else {
                const int value = plain[rng() % std::size_t(n)];
                const int at    = plainLowerBound(plain, value);
                plain.erase(plain.begin() + at);
                ASSERT_EQ(at, list.eraseSorted(value, hintOf(value)))
                    << "capacity " << c.capacity << " step " << step;
            }
            // Members, values beside them and values of none.
            for (int probe = 0; probe < 3 && !plain.empty(); ++probe) {
                const int member = plain[rng() % plain.size()];
                const int value  = probe == 0   ? member
                                   : probe == 1 ? member + int(rng() % 3) - 1
                                                : int(rng() % unsigned(c.range + 2)) - 1;
                int       slot   = hintOf(value);
                const int at     = plainLowerBound(plain, value);
                ASSERT_EQ(at, list.lowerBound(value, &slot))
                    << "capacity " << c.capacity << " step " << step
                    << " value " << value;
                ASSERT_EQ(slotAt(at), slot) << "capacity " << c.capacity
                                            << " step " << step;
                hints[value] = slot;
                // Asking for a place's lines reads within the list and
                // changes nothing.
                list.prefetchPlace(value);
            }
        }
        for (const int value : {INT_MIN, -1, 0, c.range, INT_MAX}) {
            // The slot of the block an insert of `value` would go to.
            const int slot = list.prefetchPlace(value);
            if (list.numBlocks() > 16) {
                ASSERT_EQ(slotAt(plainLowerBound(plain, value)), slot);
            }
            else {
                ASSERT_EQ(-1, slot);
            }
        }
        ASSERT_NO_FATAL_FAILURE(expectReadsAgree(plain, list));
        std::vector<int> slots;
        list.forEachWithSlot([&](int value, int slot) {
            ASSERT_EQ(slotAt(int(slots.size())), slot) << "value " << value;
            slots.push_back(value);
        });
        ASSERT_EQ(plain, slots);
        list.clear();
        list.prefetchPlace(3);
        int slot = 5;
        EXPECT_EQ(0, list.lowerBound(7, &slot));
        EXPECT_EQ(-1, slot);
    }
    EXPECT_EQ(0, ta.numMismatches());
}

// Every edit and every query of lists grown past one band of blocks (256)
// and past a span of bands (4,096 blocks), whose starts live on three
// levels, against a plain sorted vector: after each edit (inserts at a
// position and at the searched place, with and without a hint, erases by
// position and by value, with and without a hint, order-keeping writes,
// and drops and regrowth at the end) the position it reports, a search
// with a stale or good hint, and a read of every level's edges; every few
// edits, every element read by position, every search beside every
// element, and each block's slot as the walk reports it.
TEST(BlockedListTest, EveryEditAndQueryOfBandedListsEqualASortedVector)
{
    struct Case {
        int capacity;
        int size;   // the elements the list starts with, 6 apart
        int steps;
        int check;  // the edits between whole checks
    };
    const Case cases[] = {{4, 3000, 3000, 16}, {5, 2400, 2000, 20},
                          {4, 26000, 1200, 300}, {16, 9000, 1500, 50}};
    std::mt19937         rng(5261);
    kyrma::TestAllocator ta;
    for (const Case &c : cases) {
        BlockedList      list(&ta, c.capacity);
        std::vector<int> plain;
        for (int i = 0; i < c.size; ++i) {
            plain.push_back(6 * i);
        }
        list.assign(plain.data(), plain.data() + plain.size());
        ASSERT_GT(list.numBlocks(), 256);
        std::map<int, int> hints;  // value: the slot last reported for it
        auto hintOf = [&](int value) {
            const auto it = hints.find(value);
            return rng() % 8 == 0 ? int(rng() % 4096) - 1
                   : it == hints.end() ? -1
                                       : it->second;
        };
        auto slotAt = [&](int at) {
            return list.slotOf(std::min(at, list.size() - 1));
        };
        const int range = 6 * c.size + 12;
        for (int step = 0; step < c.steps; ++step) {
            const int n     = int(plain.size());
            const int kind  = int(rng() % 10);
            const int value = int(rng() % unsigned(range)) - 6;
            const int at    = plainLowerBound(plain, value);
            if (kind == 0) {
                plain.insert(plain.begin() + at, value);
                list.insert(at, value);
            }
            else if (kind == 1) {
                plain.insert(plain.begin() + at, value);
                ASSERT_EQ(at, list.insertSorted(value)) << "step " << step;
            }
            else if (kind == 2) {
                plain.insert(plain.begin() + at, value);
                int slot = rng() % 2 == 0 ? list.prefetchPlace(value) : hintOf(value);
                ASSERT_EQ(at, list.insertSorted(value, &slot)) << "step " << step;
                ASSERT_EQ(slotAt(at), slot) << "step " << step;
                hints[value] = slot;
            }
            else if (kind == 3) {
                const int position = int(rng() % unsigned(n));
                plain.erase(plain.begin() + position);
                list.erase(position);
            }
            else if (kind == 4 || kind == 5) {
                const int held  = plain[rng() % unsigned(n)];
                const int first = plainLowerBound(plain, held);
                plain.erase(plain.begin() + first);
                ASSERT_EQ(first, kind == 4 ? list.eraseSorted(held)
                                           : list.eraseSorted(held, hintOf(held)))
                    << "step " << step;
            }
            else if (kind == 6) {
                // A write that keeps the order, often a block's first or
                // last element, which its header holds.
                const int position = int(rng() % unsigned(n));
                const int low  = position > 0 ? plain[position - 1] : plain[0] - 10;
                const int high = position + 1 < n ? plain[position + 1]
                                                  : plain[position] + 10;
                const int written = low + int(rng() % unsigned(high - low + 1));
                plain[position]   = written;
                list.set(position, written);
            }
            else if (kind == 7 && rng() % 4 == 0) {
                // Drops at the end and regrowth there.
                const int keep = n - int(rng() % 40);
                plain.resize(std::size_t(keep));
                list.resize(keep);
                const int grow = int(rng() % 60);
                for (int i = 0; i < grow; ++i) {
                    plain.push_back(plain.back() + 1 + int(rng() % 5));
                    list.insert(list.size(), plain.back());
                }
            }
            else {
                const int member = plain[rng() % unsigned(n)];
                int       slot   = hintOf(member);
                ASSERT_EQ(plainLowerBound(plain, member), list.lowerBound(member, &slot))
                    << "step " << step;
                ASSERT_EQ(slotAt(plainLowerBound(plain, member)), slot);
                hints[member] = slot;
            }
            ASSERT_EQ(int(plain.size()), list.size());
            // A search with a hint, and reads at both ends of the list.
            {
                const int probe = int(rng() % unsigned(range)) - 6;
                int       slot  = hintOf(probe);
                const int place = plainLowerBound(plain, probe);
                ASSERT_EQ(place, list.lowerBound(probe, &slot)) << "step " << step;
                ASSERT_EQ(slotAt(place), slot) << "step " << step;
                ASSERT_EQ(place, list.lowerBound(probe)) << "step " << step;
                ASSERT_EQ(plain.front(), list[0]);
                ASSERT_EQ(plain.back(), list[list.size() - 1]);
            }
            if (step % c.check != 0) {
                continue;
            }
            for (int i = 0; i < list.size(); ++i) {
                ASSERT_EQ(plain[std::size_t(i)], list[i]) << "step " << step << " index " << i;
            }
            std::vector<int> slots;
            list.forEachWithSlot([&](int element, int slot) {
                ASSERT_EQ(plain[slots.size()], element);
                ASSERT_EQ(list.slotOf(int(slots.size())), slot);
                slots.push_back(slot);
            });
            ASSERT_EQ(std::size_t(list.size()), slots.size());
            // Beside every element, searches hinted with the slot of its
            // block and of its neighbours' (a block's ends are where a
            // hint is taken or refused).
            for (std::size_t i = 0; i < plain.size(); ++i) {
                for (const int near : {plain[i] - 1, plain[i], plain[i] + 1}) {
                    const int place = plainLowerBound(plain, near);
                    ASSERT_EQ(place, list.lowerBound(near)) << "step " << step;
                    for (const std::size_t from : {i - 1, i, i + 1}) {
                        int slot = from < slots.size() ? slots[from] : hintOf(near);
                        ASSERT_EQ(place, list.lowerBound(near, &slot)) << "step " << step;
                        ASSERT_EQ(slotAt(place), slot) << "step " << step;
                    }
                }
            }
        }
        ASSERT_NO_FATAL_FAILURE(expectReadsAgree(plain, list));
    }
    EXPECT_EQ(0, ta.numMismatches());
}

}  // namespace
}  // namespace tukxi_blockedlist_t
