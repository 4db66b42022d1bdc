#include <winuser_rectutil.h>

#include <gtest/gtest.h>

namespace {

using winuser::RectUtil;

bool sameRect(const RECT &a, const RECT &b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(RectUtilTest, EmptyMeansNoWidthOrNoHeight)
{
    EXPECT_TRUE(RectUtil::isEmpty(RECT{}));
    EXPECT_TRUE(RectUtil::isEmpty(RECT{0, 0, 0, 5}));
    EXPECT_TRUE(RectUtil::isEmpty(RECT{0, 0, 5, 0}));
    EXPECT_TRUE(RectUtil::isEmpty(RECT{4, 0, 2, 5}));
    EXPECT_FALSE(RectUtil::isEmpty(RECT{0, 0, 1, 1}));
}

TEST(RectUtilTest, IntersectionIsTheOverlapOrAllZero)
{
    EXPECT_TRUE(sameRect(RECT{5, 5, 10, 8},
                         RectUtil::intersection(RECT{0, 0, 10, 8}, RECT{5, 5, 20, 20})));
    EXPECT_TRUE(sameRect(RECT{}, RectUtil::intersection(RECT{0, 0, 5, 5}, RECT{5, 0, 9, 5})))
        << "edges are exclusive: touching rectangles do not overlap";
}

TEST(RectUtilTest, BoundingUnionIgnoresAnEmptySide)
{
    EXPECT_TRUE(sameRect(RECT{0, 0, 20, 20},
                         RectUtil::boundingUnion(RECT{0, 0, 10, 8}, RECT{5, 5, 20, 20})));
    EXPECT_TRUE(sameRect(RECT{3, 3, 4, 4},
                         RectUtil::boundingUnion(RECT{100, 100, 100, 200}, RECT{3, 3, 4, 4})));
    EXPECT_TRUE(sameRect(RECT{3, 3, 4, 4},
                         RectUtil::boundingUnion(RECT{3, 3, 4, 4}, RECT{})));
}

}  // close unnamed namespace
