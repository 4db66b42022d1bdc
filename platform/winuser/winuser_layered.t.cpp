/*
 * Tests layered-window attributes and window regions, each test on a thread of its own that is
 * joined before the test returns. The region test installs its own release and copy functions. Its
 * region handles are plain numbers that nothing here dereferences, so ownership shows in the order
 * in which they reach one shared vector.
 */
#include <winuser_layered.h>
#include <winuser_paint.h>
#include <winuser_position.h>
#include <winuser_window.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

std::vector<std::uintptr_t> s_released;  // regions released, in order

void releaseRegion(HRGN region)
{
    s_released.push_back(reinterpret_cast<std::uintptr_t>(region));
}

int copyRegion(HRGN, HRGN source)
{
    // 0x42 gives 2 and 0x81 gives 1, so the value that GetWindowRgn returns tells which region the
    // window holds.
    return static_cast<int>(reinterpret_cast<std::uintptr_t>(source) & 0x3);  // a kind
}

HWND makeLayered(DWORD exStyle)
{
    static bool registered = false;
    if (!registered) {
        WNDCLASSW wc{};
        wc.lpfnWndProc   = &DefWindowProcW;
        wc.lpszClassName = u"LayeredTestWindow";
        registered       = RegisterClassW(&wc) != 0;
    }
    return CreateWindowExW(exStyle, u"LayeredTestWindow", u"", WS_VISIBLE, 0, 0, 50, 50, nullptr,
                           nullptr, nullptr, nullptr);
}

TEST(WinuserLayered, AttributesAreKeptOnLayeredWindowsOnly)
{
    std::thread([] {
        HWND layered = makeLayered(WS_EX_LAYERED);
        HWND plain   = makeLayered(0);
        COLORREF key = 1;
        BYTE     alpha = 1;
        DWORD    flags = 1;
        EXPECT_FALSE(GetLayeredWindowAttributes(layered, &key, &alpha, &flags)) << "none yet";
        EXPECT_TRUE(SetLayeredWindowAttributes(layered, 0x00FF00FF, 200, LWA_ALPHA | LWA_COLORKEY));
        ASSERT_TRUE(GetLayeredWindowAttributes(layered, &key, &alpha, &flags));
        EXPECT_EQ(0x00FF00FFu, key);
        EXPECT_EQ(200, alpha);
        EXPECT_EQ(LWA_ALPHA | LWA_COLORKEY, flags);
        // Each output pointer is optional; with all three null the call still reports that
        // attributes are set.
        EXPECT_TRUE(GetLayeredWindowAttributes(layered, nullptr, nullptr, nullptr));

        SetLastError(0);
        EXPECT_FALSE(SetLayeredWindowAttributes(plain, 0, 255, LWA_ALPHA));
        EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
        // 0x80 is neither of the two LWA_ flags used above, so the call fails even on a layered
        // window.
        EXPECT_FALSE(SetLayeredWindowAttributes(layered, 0, 255, 0x80));
        EXPECT_FALSE(GetLayeredWindowAttributes(plain, &key, &alpha, &flags));
        DestroyWindow(layered);
        DestroyWindow(plain);
    }).join();
}

TEST(WinuserLayered, AWindowOwnsItsRegion)
{
    std::thread([] {
        winuser::RegionFunctions::install(&releaseRegion, &copyRegion);
        s_released.clear();
        HWND w = makeLayered(0);
        // Empties the update rectangle first, so that the update found below comes from
        // SetWindowRgn with TRUE.
        ValidateRect(w, nullptr);
        EXPECT_EQ(ERROR_REGION, GetWindowRgn(w, reinterpret_cast<HRGN>(0x100)));
        EXPECT_EQ(1, SetWindowRgn(w, reinterpret_cast<HRGN>(0x42), TRUE));
        EXPECT_TRUE(GetUpdateRect(w, nullptr, FALSE)) << "bRedraw invalidates";
        EXPECT_EQ(2, GetWindowRgn(w, reinterpret_cast<HRGN>(0x100)));
        EXPECT_EQ(1, SetWindowRgn(w, reinterpret_cast<HRGN>(0x81), FALSE));
        EXPECT_EQ(std::vector<std::uintptr_t>{0x42}, s_released) << "the replaced one is released";
        DestroyWindow(w);
        EXPECT_EQ((std::vector<std::uintptr_t>{0x42, 0x81}), s_released) << "and the last with the window";
        EXPECT_EQ(0, SetWindowRgn(w, nullptr, FALSE));
        // Taken out again so that windows of later tests do not report to s_released.
        winuser::RegionFunctions::install(nullptr, nullptr);
    }).join();
}

}  // close unnamed namespace
