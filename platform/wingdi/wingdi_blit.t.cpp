/*
 * Checks one-to-one and stretched copies between device contexts. Pixels are written straight into
 * the bitmaps' surfaces, copied through the DC calls and read back from the surfaces, so a wrong
 * value points at the copy and not at the setup. The failure requests are driven here too: a
 * request makes the next call of its kind fail once. Where a test selects a bitmap, it puts the
 * old one back before it deletes the DC and the bitmap.
 */
#include <wingdi_blit.h>

#include <wingdi_failure.h>
#include <wingdi_object.h>
#include <wingdi_surface.h>

#include <gtest/gtest.h>

namespace {

// Reads the bitmap's own surface, so no DC has to be live or have it selected. The result of
// `objectOf` is used unchecked: `bitmap` must be live.
COLORREF pixelOf(HBITMAP bitmap, int x, int y)
{
    return wingdi::objectOf(bitmap)->surface->pixel(x, y);
}

TEST(BlitTest, CopiesTheOverlapOfBothSurfaces)
{
    HDC     source       = CreateCompatibleDC(nullptr);
    HDC     target       = CreateCompatibleDC(nullptr);
    HBITMAP sourceBitmap = CreateCompatibleBitmap(source, 4, 3);
    HBITMAP targetBitmap = CreateCompatibleBitmap(target, 3, 3);
    HGDIOBJ oldSource    = SelectObject(source, sourceBitmap);
    HGDIOBJ oldTarget    = SelectObject(target, targetBitmap);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) {
            // Each pixel carries its own position: red is x * 10 and green y * 10, so (2, 1) holds
            // RGB(20, 10, 1). The constant blue keeps (0, 0) from being plain black.
            wingdi::objectOf(sourceBitmap)->surface->setPixel(x, y, RGB(BYTE(x * 10), BYTE(y * 10), 1));
        }
    }
    // 9 is no multiple of 10, so this colour cannot come from the source and marks pixels the copy
    // left alone.
    wingdi::objectOf(targetBitmap)->surface->fill(RECT{0, 0, 3, 3}, RGB(9, 9, 9));

    // (2, 1) of the source to (0, 0): columns 2-3 and rows 1-2 exist there.
    ASSERT_TRUE(BitBlt(target, 0, 0, 3, 3, source, 2, 1, SRCCOPY));
    // Reads source (2, 1).
    EXPECT_EQ(RGB(20, 10, 1), pixelOf(targetBitmap, 0, 0));
    // Reads source (3, 2), the last column and row there are.
    EXPECT_EQ(RGB(30, 20, 1), pixelOf(targetBitmap, 1, 1));
    // Would need source column 4 of a bitmap 4 wide.
    EXPECT_EQ(RGB(9, 9, 9), pixelOf(targetBitmap, 2, 0)) << "outside the source: kept";
    // Would need source row 3 of a bitmap 3 high.
    EXPECT_EQ(RGB(9, 9, 9), pixelOf(targetBitmap, 0, 2));

    // A copy inside one surface reads before it writes.
    ASSERT_TRUE(BitBlt(source, 1, 0, 3, 1, source, 0, 0, SRCCOPY));
    // Row 0 held reds 0, 10, 20, 30 and becomes 0, 0, 10, 20. Copying in place from left to right
    // would instead spread the 0 over all three pixels.
    EXPECT_EQ(RGB(0, 0, 1), pixelOf(sourceBitmap, 1, 0));
    EXPECT_EQ(RGB(10, 0, 1), pixelOf(sourceBitmap, 2, 0));
    EXPECT_EQ(RGB(20, 0, 1), pixelOf(sourceBitmap, 3, 0));

    // Far outside, negative origins and huge sizes copy nothing and allocate nothing.
    EXPECT_TRUE(BitBlt(target, -100000, 0, 0x7FFFFFFF, 0x7FFFFFFF, source, 0x7FFFFFF0, 5, SRCCOPY));
    // An empty overlap is a success that leaves the first copy's pixel. 0x7FFFFFF0 + 0x7FFFFFFF
    // does not fit an `int`, so the clipping must cope with such sums.
    EXPECT_EQ(RGB(20, 10, 1), pixelOf(targetBitmap, 0, 0));

    EXPECT_FALSE(BitBlt(target, 0, 0, 1, 1, source, 0, 0, 0x00EE0086)) << "another operation";
    // 0x10 lies below the range DC handles are numbered from, so it can never be live.
    EXPECT_FALSE(BitBlt(target, 0, 0, 1, 1, reinterpret_cast<HDC>(0x10), 0, 0, SRCCOPY));
    // The arguments of the next call are good, so only the request can make it fail; the call
    // after it shows that the request was used up.
    wingdi::FailureTestHook::failNext(wingdi::GdiCall::e_BIT_BLT);
    EXPECT_FALSE(BitBlt(target, 0, 0, 1, 1, source, 0, 0, SRCCOPY)) << "failure on request";
    EXPECT_TRUE(BitBlt(target, 0, 0, 1, 1, source, 0, 0, SRCCOPY)) << "once";

    // Putting the old bitmaps back drops the selection counts of the test's own bitmaps before
    // they are deleted.
    SelectObject(source, oldSource);
    SelectObject(target, oldTarget);
    DeleteDC(source);
    DeleteDC(target);
    DeleteObject(sourceBitmap);
    DeleteObject(targetBitmap);
}

TEST(BlitTest, TheScreenDcIsASource)
{
    wingdi::screenSurface()->setPixel(5, 6, RGB(1, 2, 3));
    HDC     screen = GetDC(nullptr);
    HDC     memory = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 2, 2);
    HGDIOBJ old    = SelectObject(memory, bitmap);
    ASSERT_TRUE(BitBlt(memory, 0, 0, 2, 2, screen, 4, 5, SRCCOPY));
    // The copy starts at screen (4, 5), so the pixel set at (5, 6) lands one right and one down.
    EXPECT_EQ(RGB(1, 2, 3), pixelOf(bitmap, 1, 1));
    SelectObject(memory, old);
    DeleteDC(memory);
    DeleteObject(bitmap);
    // A screen DC is released with the same null window it was got with; `DeleteDC` does not take
    // this kind.
    ReleaseDC(nullptr, screen);
}

TEST(FailureTest, EachRequestFailsOneCallOfItsKindOnThisThread)
{
    // Both requests are made before any call, which shows that they are kept by kind: the failing
    // `CreateCompatibleDC` leaves the one for `GetDIBits` waiting.
    wingdi::FailureTestHook::failNext(wingdi::GdiCall::e_CREATE_COMPATIBLE_DC);
    wingdi::FailureTestHook::failNext(wingdi::GdiCall::e_GET_DIBITS);
    EXPECT_EQ(nullptr, CreateCompatibleDC(nullptr));
    HDC dc = CreateCompatibleDC(nullptr);
    EXPECT_NE(nullptr, dc);
    HBITMAP    bitmap = CreateCompatibleBitmap(dc, 1, 1);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    // With null bits and a zero bit count this only asks for the bitmap's format, so success needs
    // no pixel buffer.
    EXPECT_EQ(0, GetDIBits(dc, bitmap, 0, 0, nullptr, &info, DIB_RGB_COLORS));
    EXPECT_NE(0, GetDIBits(dc, bitmap, 0, 0, nullptr, &info, DIB_RGB_COLORS));
    wingdi::FailureTestHook::failNext(wingdi::GdiCall::e_BIT_BLT);
    wingdi::FailureTestHook::reset();
    // `bitmap` was never selected, so this copies the DC's initial 1 x 1 bitmap onto itself.
    EXPECT_TRUE(BitBlt(dc, 0, 0, 1, 1, dc, 0, 0, SRCCOPY)) << "reset drops the request";
    DeleteDC(dc);
    DeleteObject(bitmap);
}

}  // close unnamed namespace

namespace {

TEST(BlitTest, StretchPicksTheNearestSourcePixel)
{
    HDC     source       = CreateCompatibleDC(nullptr);
    HDC     target       = CreateCompatibleDC(nullptr);
    HBITMAP sourceBitmap = CreateCompatibleBitmap(source, 2, 2);
    HBITMAP targetBitmap = CreateCompatibleBitmap(target, 5, 4);
    HGDIOBJ oldSource    = SelectObject(source, sourceBitmap);
    HGDIOBJ oldTarget    = SelectObject(target, targetBitmap);
    wingdi::Surface &pixels = *wingdi::objectOf(sourceBitmap)->surface;
    // Four different reds, so each destination pixel tells which source pixel it was taken from.
    pixels.setPixel(0, 0, RGB(1, 0, 0));
    pixels.setPixel(1, 0, RGB(2, 0, 0));
    pixels.setPixel(0, 1, RGB(3, 0, 0));
    pixels.setPixel(1, 1, RGB(4, 0, 0));
    wingdi::objectOf(targetBitmap)->surface->fill(RECT{0, 0, 5, 4}, RGB(9, 9, 9));

    // 2 x 2 onto 4 x 4 at (1, 0): each source pixel becomes 2 x 2.
    ASSERT_TRUE(StretchBlt(target, 1, 0, 4, 4, source, 0, 0, 2, 2, SRCCOPY));
    // Column 0 keeps the fill because the destination starts at x = 1. Destination offsets 0, 1,
    // 2, 3 fall on source columns 0, 0, 1, 1, and rows go the same way.
    const COLORREF expected[4][5] = {
        {RGB(9, 9, 9), RGB(1, 0, 0), RGB(1, 0, 0), RGB(2, 0, 0), RGB(2, 0, 0)},
        {RGB(9, 9, 9), RGB(1, 0, 0), RGB(1, 0, 0), RGB(2, 0, 0), RGB(2, 0, 0)},
        {RGB(9, 9, 9), RGB(3, 0, 0), RGB(3, 0, 0), RGB(4, 0, 0), RGB(4, 0, 0)},
        {RGB(9, 9, 9), RGB(3, 0, 0), RGB(3, 0, 0), RGB(4, 0, 0), RGB(4, 0, 0)},
    };
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 5; ++x) {
            EXPECT_EQ(expected[y][x], pixelOf(targetBitmap, x, y)) << x << ", " << y;
        }
    }
    // Shrinking 4 x 4 of the target onto 2 x 2 of the source takes every other pixel.
    ASSERT_TRUE(StretchBlt(source, 0, 0, 2, 2, target, 1, 0, 4, 4, SRCCOPY));
    // Columns 1 to 4 of the target hold 1, 1, 2, 2 in the upper rows and 3, 3, 4, 4 in the lower,
    // so one pixel from each 2 x 2 block gives the original source back.
    EXPECT_EQ(RGB(1, 0, 0), pixelOf(sourceBitmap, 0, 0));
    EXPECT_EQ(RGB(4, 0, 0), pixelOf(sourceBitmap, 1, 1));

    EXPECT_TRUE(StretchBlt(target, 0, 0, 0, 4, source, 0, 0, 2, 2, SRCCOPY)) << "nothing to draw";
    EXPECT_FALSE(StretchBlt(target, 0, 0, 1, 1, source, 0, 0, 1, 1, 0x00EE0086));
    // A null source is not a live DC; it does not stand for the screen here.
    EXPECT_FALSE(StretchBlt(target, 0, 0, 1, 1, nullptr, 0, 0, 1, 1, SRCCOPY));
    wingdi::FailureTestHook::failNext(wingdi::GdiCall::e_STRETCH_BLT);
    EXPECT_FALSE(StretchBlt(target, 0, 0, 1, 1, source, 0, 0, 1, 1, SRCCOPY));
    EXPECT_TRUE(StretchBlt(target, 0, 0, 1, 1, source, 0, 0, 1, 1, SRCCOPY));

    SelectObject(source, oldSource);
    SelectObject(target, oldTarget);
    DeleteDC(source);
    DeleteDC(target);
    DeleteObject(sourceBitmap);
    DeleteObject(targetBitmap);
}

}  // namespace
