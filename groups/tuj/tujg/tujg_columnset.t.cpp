#include <tujg_columnset.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using tujg::ColumnSet;

TEST(ColumnSet, HoldsColumnsOnBothSidesOfTheInlineWord)
{
    ColumnSet set;
    EXPECT_TRUE(set.empty());
    for (int column : {-1, 0, 63, 64, 127, 128, 500}) {
        EXPECT_FALSE(set.contains(column)) << column;
    }
    set.insert(-1);
    EXPECT_TRUE(set.empty());
    struct Case {
        int column;
        int neighbour;  // not inserted
    };
    const Case cases[] = {{0, 1}, {63, 62}, {64, 65}, {127, 126}, {128, 129}, {500, 499}};
    for (const Case &c : cases) {
        set.insert(c.column);
        EXPECT_FALSE(set.empty());
        EXPECT_TRUE(set.contains(c.column)) << c.column;
        EXPECT_FALSE(set.contains(c.neighbour)) << c.neighbour;
    }
    EXPECT_FALSE(set.contains(-1));
    const ColumnSet copy = set;
    set.clear();
    EXPECT_TRUE(set.empty());
    for (const Case &c : cases) {
        EXPECT_FALSE(set.contains(c.column)) << c.column;
        EXPECT_TRUE(copy.contains(c.column)) << c.column;
    }
}

// Each column about the inline word's edge, alone in a set, is held there
// or in the wider words, and reads back alone; a copy holds its own
// columns, and a word of bits given at once (bit 63 among them) is taken
// as each column of it would be.
TEST(ColumnSet, ColumnsAboutTheWordsEdgeAreHeldAlone)
{
    for (const int column : {0, 61, 62, 63, 64, 65, 127, 128, 191}) {
        ColumnSet set;
        set.insert(column);
        ASSERT_FALSE(set.empty()) << column;
        for (int c = -1; c < 200; ++c) {
            ASSERT_EQ(c == column, set.contains(c)) << column << " " << c;
        }
        ColumnSet copy(set);
        copy.insert(column == 62 ? 63 : 62);
        EXPECT_FALSE(set.contains(column == 62 ? 63 : 62)) << column;
        EXPECT_TRUE(copy.contains(column)) << column;
        ColumnSet moved(std::move(copy));
        EXPECT_TRUE(moved.contains(column == 62 ? 63 : 62)) << column;
        set.clear();
        EXPECT_TRUE(set.empty()) << column;
        EXPECT_FALSE(set.contains(column)) << column;
    }
    ColumnSet           gathered;
    const std::uint64_t bits = (std::uint64_t(1) << 63) | (std::uint64_t(1) << 62) | 1u;
    gathered.insertInline(bits);
    for (int c = 0; c < 130; ++c) {
        EXPECT_EQ(c == 0 || c == 62 || c == 63, gathered.contains(c)) << c;
    }
    gathered.insert(129);
    gathered.insertInline(2u);
    EXPECT_TRUE(gathered.contains(1));
    EXPECT_TRUE(gathered.contains(129));
    EXPECT_TRUE(gathered.contains(63));
}

// Random inserts, clears and copies against a plain vector of flags.
TEST(ColumnSet, AgreesWithAVectorOfFlags)
{
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        const int         width = 1 + int(random() % 300);
        ColumnSet         set;
        ColumnSet         other;  // copied into now and then, over what it held
        std::vector<bool> flags;
        for (int step = 0; step < 60; ++step) {
            const unsigned pick   = random() % 22;
            const int      column = int(random() % unsigned(width)) - 1;
            if (pick == 0) {
                set.clear();
                flags.clear();
            }
            else if (pick == 1) {
                set = ColumnSet(set);
            }
            else if (pick == 2) {
                other = set;
                set   = ColumnSet();
                set   = other;
            }
            else if (pick == 3) {
                other.insert(int(random() % 300));
            }
            else if (pick == 20) {
                // A set of inline columns alone copied over one that may
                // hold wider words: none of those is kept.
                ColumnSet           narrow;
                const std::uint64_t bits = std::uint64_t(random()) << 32 | random();
                narrow.insertInline(bits);
                set = narrow;
                flags.assign(64, false);
                for (int c = 0; c < 64; ++c) {
                    flags[std::size_t(c)] = (bits >> c) & 1u;
                }
            }
            else if (pick == 21) {
                // A copy holds words of its own: a column past the width
                // inserted into the copy leaves the set as it was, and the
                // copy moved back brings it.
                ColumnSet  copy(set);
                const int  past   = width + 64 + int(random() % 100);
                const bool before = std::size_t(past) < flags.size() && flags[std::size_t(past)];
                copy.insert(past);
                ASSERT_EQ(before, set.contains(past)) << "round " << round << " step " << step;
                ColumnSet moved(std::move(copy));
                set = std::move(moved);
                if (flags.size() <= std::size_t(past)) {
                    flags.resize(std::size_t(past) + 1, false);
                }
                flags[std::size_t(past)] = true;
            }
            else if (pick == 4) {
                const std::uint64_t bits = std::uint64_t(random()) << 32 | random();
                set.insertInline(bits);
                for (int c = 0; c < 64; ++c) {
                    if ((bits >> c) & 1u) {
                        if (flags.size() <= std::size_t(c)) {
                            flags.resize(std::size_t(c) + 1, false);
                        }
                        flags[std::size_t(c)] = true;
                    }
                }
            }
            else {
                set.insert(column);
                if (column >= 0) {
                    if (flags.size() <= std::size_t(column)) {
                        flags.resize(std::size_t(column) + 1, false);
                    }
                    flags[std::size_t(column)] = true;
                }
            }
            bool none = true;
            const int last = std::max(width, int(flags.size()));
            for (int c = -1; c <= last; ++c) {
                const bool expected =
                    c >= 0 && std::size_t(c) < flags.size() && flags[std::size_t(c)];
                none = none && !expected;
                ASSERT_EQ(expected, set.contains(c))
                    << "round " << round << " step " << step << " column " << c;
            }
            ASSERT_EQ(none, set.empty()) << "round " << round << " step " << step;
        }
    }
}

}  // namespace
