#include <meft_indexrange.h>

#include <gtest/gtest.h>

#include <climits>
#include <sstream>

namespace {

using meft::IndexRange;

TEST(IndexRangeTest, FromBoundsShiftedAndPrinting)
{
    EXPECT_EQ((IndexRange{3, 4}), IndexRange::fromBounds(3, 7));
    EXPECT_EQ((IndexRange{3, 0}), IndexRange::fromBounds(3, 3));
    EXPECT_EQ((IndexRange{8, 4}), IndexRange::shifted({3, 4}, 5));
    EXPECT_EQ((IndexRange{-2, 4}), IndexRange::shifted({3, 4}, -5));
    std::ostringstream out;
    out << IndexRange{10, 5};
    EXPECT_EQ("{10, 5}", out.str());
}

TEST(IndexRangeTest, IntersectionInEitherOrder)
{
    struct Case {
        IndexRange a, b, expected;
    };
    const Case cases[] = {
        {{0, 10}, {5, 10}, {5, 5}},
        {{0, 10}, {2, 3}, {2, 3}},
        {{0, 5}, {5, 3}, {5, 0}},     // touching: empty at the later start
        {{0, 3}, {7, 2}, {7, 0}},     // apart
        {{4, 4}, {4, 10}, {4, 4}},
        {{INT_MAX - 2, 100}, {INT_MAX - 1, 5}, {INT_MAX - 1, 5}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected, IndexRange::intersection(c.a, c.b))
            << c.a << " " << c.b;
        EXPECT_EQ(c.expected, IndexRange::intersection(c.b, c.a))
            << c.b << " " << c.a;
    }
}

TEST(IndexRangeTest, MergeOfOverlappingOrTouchingRanges)
{
    struct Case {
        IndexRange a, b, expected;
    };
    const Case cases[] = {
        {{0, 5}, {3, 5}, {0, 8}},
        {{0, 5}, {5, 2}, {0, 7}},
        {{0, 10}, {2, 3}, {0, 10}},   // the first contains the second
        {{4, 1}, {4, 6}, {4, 6}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected, IndexRange::merge(c.a, c.b)) << c.a << c.b;
        EXPECT_EQ(c.expected, IndexRange::merge(c.b, c.a)) << c.b << c.a;
    }
}

TEST(IndexRangeTest, ContainsAndOverlapsOrTouches)
{
    struct Case {
        IndexRange outer, inner;
        bool       contains;
        bool       overlapsOrTouches;
    };
    const Case cases[] = {
        {{0, 10}, {0, 10}, true, true},
        {{0, 10}, {3, 7}, true, true},
        {{0, 10}, {3, 8}, false, true},
        {{0, 10}, {9, 0}, true, true},     // empty inner counts as one
        {{0, 10}, {10, 0}, false, true},   // starts at the end
        {{0, 0}, {0, 0}, true, true},      // equal
        {{5, 5}, {4, 1}, false, true},
        {{5, 5}, {2, 2}, false, false},
        {{-5, 3}, {-4, 2}, true, true},
        {{INT_MAX - 1, INT_MAX}, {INT_MAX, 1}, true, true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.contains, IndexRange::contains(c.outer, c.inner))
            << c.outer << " " << c.inner;
        EXPECT_EQ(c.overlapsOrTouches,
                  IndexRange::overlapsOrTouches(c.outer, c.inner))
            << c.outer << " " << c.inner;
        EXPECT_EQ(c.overlapsOrTouches,
                  IndexRange::overlapsOrTouches(c.inner, c.outer));
    }
}

TEST(IndexRangeTest, SplitAtInsideBeforeAndAfter)
{
    struct Case {
        IndexRange range;
        int        position;
        IndexRange head, tail;
    };
    const IndexRange untouched{-1, -1};
    const Case       cases[] = {
        {{10, 5}, 12, {10, 2}, {12, 3}},
        {{10, 5}, 15, {10, 5}, untouched},
        {{10, 5}, 20, {10, 5}, untouched},
        {{10, 5}, 10, {10, 0}, {10, 5}},
        {{10, 5}, 3, {10, 0}, {10, 5}},
        {{10, 5}, 11, {10, 1}, {11, 4}},
    };
    for (const Case &c : cases) {
        IndexRange head = c.range;
        IndexRange tail = untouched;
        IndexRange::splitAt(&head, c.position, &tail);
        EXPECT_EQ(c.head, head) << c.range << " at " << c.position;
        EXPECT_EQ(c.tail, tail) << c.range << " at " << c.position;
    }
}

}  // close unnamed namespace
