/*
 * Fills a 40 x 30 memory bitmap and reads pixels back to check edges, clipping, the null brush and
 * failures; later checks rest on what earlier fills left.
 */
#include <wingdi_brush.h>

#include <wingdi_dc.h>
#include <wingdi_object.h>

#include <gtest/gtest.h>

namespace {

TEST(WingdiBrushTest, FillsRectanglesOfAMemoryBitmapAndReadsThemBack)
{
    HDC     screen = GetDC(nullptr);
    HDC     dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 40, 30);
    ASSERT_NE(nullptr, SelectObject(dc, bitmap));

    HBRUSH red = CreateSolidBrush(RGB(200, 10, 20));
    ASSERT_NE(nullptr, red);
    EXPECT_EQ(DWORD(OBJ_BRUSH), GetObjectType(red));
    RECT box = {5, 5, 10, 8};
    EXPECT_NE(0, FillRect(dc, &box, red));
    EXPECT_EQ(RGB(200, 10, 20), GetPixel(dc, 5, 5));
    EXPECT_EQ(RGB(200, 10, 20), GetPixel(dc, 9, 7));
    // The box covers x 5 to 9 and y 5 to 7; outside it the new bitmap is still black.
    EXPECT_EQ(RGB(0, 0, 0), GetPixel(dc, 10, 7)) << "right edge excluded";
    EXPECT_EQ(RGB(0, 0, 0), GetPixel(dc, 9, 8)) << "bottom edge excluded";

    RECT all = {-5, -5, 100, 100};  // clipped to the bitmap
    EXPECT_NE(0, FillRect(dc, &all, reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH))));
    EXPECT_EQ(RGB(255, 255, 255), GetPixel(dc, 39, 29));
    EXPECT_NE(0, FillRect(dc, &box, reinterpret_cast<HBRUSH>(GetStockObject(NULL_BRUSH))));
    // White comes from the fill before; the box was red until then.
    EXPECT_EQ(RGB(255, 255, 255), GetPixel(dc, 5, 5)) << "the null brush paints nothing";

    EXPECT_EQ(CLR_INVALID, GetPixel(dc, 40, 0));
    EXPECT_EQ(CLR_INVALID, GetPixel(dc, -1, 0));
    EXPECT_EQ(0, FillRect(nullptr, &box, red));
    EXPECT_TRUE(DeleteObject(red));
    EXPECT_EQ(0, FillRect(dc, &box, red)) << "a deleted brush";

    // The DC goes first and gives up its selected bitmap, which is then deleted unselected.
    DeleteDC(dc);
    DeleteObject(bitmap);
    ReleaseDC(nullptr, screen);
}

}  // namespace
