/*
 * Checks that pixels survive a write and a read in each format and both row orders, and that a
 * window's surface follows its client size. The first test works on surfaces of its own; the
 * second creates a real window, draws, resizes and destroys it, asking for the surface again after
 * each change.
 */
#include <wingdi_surface.h>

#include <winuser_position.h>
#include <winuser_window.h>

#include <gtest/gtest.h>

namespace {

TEST(SurfaceTest, EveryFormatKeepsWhatItCanHold)
{
    struct Case {
        int      bitCount;
        COLORREF written;
        COLORREF read;
    };
    const Case cases[] = {
        {32, RGB(1, 2, 3), RGB(1, 2, 3)},
        {24, RGB(200, 100, 50), RGB(200, 100, 50)},
        {16, RGB(255, 0, 255), RGB(255, 0, 255)},
        {16, RGB(9, 9, 9), RGB(8, 8, 8)},              // 5 bits per channel
        {8, RGB(130, 131, 129), RGB(130, 130, 130)},   // the nearest grey step
        {4, RGB(255, 255, 255), RGB(255, 255, 255)},
        {1, RGB(200, 200, 200), RGB(255, 255, 255)},   // nearer white than black
        {1, RGB(20, 0, 0), RGB(0, 0, 0)},
    };
    for (bool bottomUp : {false, true}) {
        for (const Case &c : cases) {
            wingdi::Surface surface(13, 5, c.bitCount, bottomUp);
            EXPECT_EQ(wingdi::Surface::strideOf(13, c.bitCount), surface.stride());
            EXPECT_EQ(0, surface.stride() % 4);
            surface.setPixel(7, 3, c.written);
            EXPECT_EQ(c.read, surface.pixel(7, 3)) << c.bitCount << " bits";
            // At 1 and 4 bits, pixel 6 shares a byte with pixel 7, so a write that replaced the
            // whole byte would show here.
            EXPECT_EQ(surface.pixel(0, 0), surface.pixel(6, 3)) << "its neighbour is untouched";
            surface.setPixel(13, 0, c.written);  // outside: nothing
            EXPECT_EQ(0u, surface.pixel(-1, 0));
        }
    }
    wingdi::Surface bottomUp(2, 2, 32, true);
    bottomUp.setPixel(0, 0, RGB(9, 9, 9));
    // The stride is 8, so the top row starts at byte 8, and red is the third byte of a pixel.
    EXPECT_EQ(9, bottomUp.bits()[bottomUp.stride() + 2]) << "the top row is stored last";
}

TEST(SurfaceTest, WindowSurfacesFollowTheClientSizeAndKeepTheirPixels)
{
    WNDCLASSW wc     = {};
    wc.lpfnWndProc   = &DefWindowProcW;
    wc.lpszClassName = u"wingdi-surface-test";
    RegisterClassW(&wc);
    HWND window = CreateWindowExW(0, u"wingdi-surface-test", u"", 0, 0, 0, 40, 30, nullptr,
                                  nullptr, nullptr, nullptr);
    wingdi::Surface *surface = wingdi::windowSurface(window);
    ASSERT_NE(nullptr, surface);
    EXPECT_EQ(40, surface->width());
    surface->fill(RECT{0, 0, 5, 5}, RGB(0, 255, 0));
    MoveWindow(window, 0, 0, 80, 60, FALSE);
    // The new size is applied by this lookup, so the surface has to be asked for again before its
    // width is checked.
    surface = wingdi::windowSurface(window);
    EXPECT_EQ(80, surface->width());
    EXPECT_EQ(RGB(0, 255, 0), wingdi::SurfaceTestHook::windowPixel(window, 4, 4));
    // The filled rectangle excludes its right and bottom edges, so (4, 4) is its last pixel and
    // (5, 5) still has zero bits.
    EXPECT_EQ(0u, wingdi::SurfaceTestHook::windowPixel(window, 5, 5));
    DestroyWindow(window);
    EXPECT_EQ(nullptr, wingdi::windowSurface(window));
}

}  // close unnamed namespace
