/*
 * Checks device contexts from the outside: how they are obtained and freed, what they report about
 * the display, which numbers their handles use and which settings they store. Tests that need a
 * window get one from makeWindow and destroy it themselves. Two hooks reach behind the public
 * calls: one counts live DCs, the other replaces the monitor list. Some tests go on using a handle
 * after freeing it, to pin down the failure value.
 */
#include <wingdi_dc.h>

#include <wingdi_object.h>

#include <winuser_desktop.h>
#include <winuser_paint.h>
#include <winuser_position.h>
#include <winuser_window.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace {

LRESULT plainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

// The class is registered on the first call and the outcome kept in a static, because registering
// the same name again would fail. The expectation still runs on each call, so a failed
// registration shows in each test that asks for a window.
HWND makeWindow()
{
    static const bool registered = [] {
        WNDCLASSW wc     = {};
        wc.lpfnWndProc   = &plainProc;
        wc.lpszClassName = u"wingdi-test";
        return RegisterClassW(&wc) != 0;
    }();
    EXPECT_TRUE(registered);
    return CreateWindowExW(0, u"wingdi-test", u"", WS_VISIBLE, 10, 10, 300, 200, nullptr, nullptr,
                           nullptr, nullptr);
}

TEST(DcTest, BeginPaintValidatesAndEndPaintFreesTheDc)
{
    HWND window = makeWindow();
    ASSERT_NE(nullptr, window);
    RECT part = {5, 6, 50, 60};
    InvalidateRect(window, &part, FALSE);
    // Counted once the window exists, so that the difference of one checked below comes from
    // BeginPaint.
    const int before = wingdi::DcTestHook::liveCount();

    PAINTSTRUCT ps;
    HDC         dc = BeginPaint(window, &ps);
    ASSERT_NE(nullptr, dc);
    EXPECT_EQ(dc, ps.hdc);
    EXPECT_FALSE(GetUpdateRect(window, nullptr, FALSE)) << "validated";
    // Inequalities, since the paint rectangle may be larger than the invalidated part; it must at
    // least reach from column 5 to column 50.
    EXPECT_LE(ps.rcPaint.left, 5);
    EXPECT_GE(ps.rcPaint.right, 50);
    EXPECT_EQ(before + 1, wingdi::DcTestHook::liveCount());

    RECT client;
    GetClientRect(window, &client);
    struct Case {
        int index;
        int value;
    };
    // The sizes are compared with the measured client area, not with the 300 x 200 given at
    // creation, which includes any frame. The last entry checks that an unknown index answers 0.
    for (const Case &c : {Case{HORZRES, int(client.right)}, Case{VERTRES, int(client.bottom)},
                          Case{LOGPIXELSX, 96}, Case{LOGPIXELSY, 96}, Case{BITSPIXEL, 32},
                          Case{PLANES, 1}, Case{12345, 0}}) {
        EXPECT_EQ(c.value, GetDeviceCaps(dc, c.index)) << "index " << c.index;
    }
    // The refusal must leave the DC alive, as EndPaint still has to succeed and bring the count
    // back.
    EXPECT_FALSE(DeleteDC(dc)) << "a paint DC goes with EndPaint";
    EXPECT_TRUE(EndPaint(window, &ps));
    EXPECT_EQ(before, wingdi::DcTestHook::liveCount());
    EXPECT_FALSE(EndPaint(window, &ps)) << "twice";
    EXPECT_EQ(0, GetDeviceCaps(dc, LOGPIXELSX)) << "a freed DC answers nothing";

    EXPECT_EQ(nullptr, BeginPaint(window, nullptr));
    DestroyWindow(window);
    EXPECT_EQ(nullptr, BeginPaint(window, &ps)) << "no such window";
}

TEST(DcTest, EveryMonitorShowsThirtyTwoBitsAtItsSize)
{
    // Each monitor is given as its full rectangle and its work area. The second spans x from 1920
    // to 3200, hence the width of 1280 expected below.
    winuser::DesktopTestHook::setMonitors(
        {{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}, {{1920, 0, 3200, 1024}, {1920, 0, 3200, 1024}}});
    DEVMODEW mode = {};
    mode.dmSize   = sizeof mode;
    ASSERT_TRUE(EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode));
    EXPECT_EQ(32u, mode.dmBitsPerPel);
    EXPECT_EQ(1920u, mode.dmPelsWidth);
    EXPECT_EQ(sizeof mode, mode.dmSize);

    MONITORINFOEXW info = {};
    // The size must be that of the extended structure: it tells GetMonitorInfoW that there is room
    // for szDevice, which the next lookup needs.
    info.cbSize         = sizeof info;
    // x = 2000 lies on the second monitor. With MONITOR_DEFAULTTONULL a miss would give null
    // instead of another monitor.
    POINT second        = {2000, 10};
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromPoint(second, MONITOR_DEFAULTTONULL),
                                reinterpret_cast<MONITORINFO *>(&info)));
    ASSERT_TRUE(EnumDisplaySettingsW(info.szDevice, ENUM_CURRENT_SETTINGS, &mode));
    EXPECT_EQ(1280u, mode.dmPelsWidth);
    EXPECT_EQ(1024u, mode.dmPelsHeight);
    EXPECT_EQ(32u, mode.dmBitsPerPel);

    EXPECT_FALSE(EnumDisplaySettingsW(u"\\\\.\\DISPLAY9", ENUM_CURRENT_SETTINGS, &mode));
    EXPECT_FALSE(EnumDisplaySettingsW(nullptr, 0, &mode)) << "only the current settings";
    // The empty list replaces the two monitors, so that they do not carry over into later tests.
    winuser::DesktopTestHook::setMonitors({});
}

// Device modes, colour adjustments and transforms cross to drivers byte
// for byte: the offsets are those of the system's layouts.
TEST(DcTest, StructureLayouts)
{
    struct Field {
        const char *name;
        std::size_t offset;
        std::size_t expected;
    };
    // Repeated offsets are members of unions: dmOrientation and dmPosition both start at 76,
    // dmDisplayFlags and dmNup at 180. Other numbers follow from what precedes them: dmFormName at
    // 102 holds 32 characters of 2 bytes, so dmLogPixels lies at 102 + 64 = 166.
    const Field fields[] = {
        {"dmSpecVersion", offsetof(DEVMODEW, dmSpecVersion), 64},
        {"dmDriverExtra", offsetof(DEVMODEW, dmDriverExtra), 70},
        {"dmFields", offsetof(DEVMODEW, dmFields), 72},
        {"dmOrientation", offsetof(DEVMODEW, dmOrientation), 76},
        {"dmPrintQuality", offsetof(DEVMODEW, dmPrintQuality), 90},
        {"dmPosition", offsetof(DEVMODEW, dmPosition), 76},
        {"dmDisplayOrientation", offsetof(DEVMODEW, dmDisplayOrientation), 84},
        {"dmDisplayFixedOutput", offsetof(DEVMODEW, dmDisplayFixedOutput), 88},
        {"dmColor", offsetof(DEVMODEW, dmColor), 92},
        {"dmCollate", offsetof(DEVMODEW, dmCollate), 100},
        {"dmFormName", offsetof(DEVMODEW, dmFormName), 102},
        {"dmLogPixels", offsetof(DEVMODEW, dmLogPixels), 166},
        {"dmBitsPerPel", offsetof(DEVMODEW, dmBitsPerPel), 168},
        {"dmDisplayFlags", offsetof(DEVMODEW, dmDisplayFlags), 180},
        {"dmNup", offsetof(DEVMODEW, dmNup), 180},
        {"dmDisplayFrequency", offsetof(DEVMODEW, dmDisplayFrequency), 184},
        {"dmDitherType", offsetof(DEVMODEW, dmDitherType), 200},
        {"dmPanningHeight", offsetof(DEVMODEW, dmPanningHeight), 216},
        {"caContrast", offsetof(COLORADJUSTMENT, caContrast), 16},
        {"caRedGreenTint", offsetof(COLORADJUSTMENT, caRedGreenTint), 22},
        {"eM21", offsetof(XFORM, eM21), 8},
        {"eDy", offsetof(XFORM, eDy), 20},
    };
    for (const Field &f : fields) {
        EXPECT_EQ(f.expected, f.offset) << f.name;
    }
    // The sizes catch members added after the last field checked above. dmPanningHeight starts at
    // 216 and takes 4 bytes, giving 220.
    EXPECT_EQ(220u, sizeof(DEVMODEW));
    EXPECT_EQ(24u, sizeof(COLORADJUSTMENT));
    EXPECT_EQ(24u, sizeof(XFORM));
}

// Scripts carry handles as signed 32-bit numbers: every kind of handle is
// a multiple of 4 below 2^31, and the kinds never share a number.
TEST(DcTest, HandlesAreSmallNumbersOfTheirOwnRange)
{
    HWND window = makeWindow();
    ASSERT_NE(nullptr, window);
    HDC memory = CreateCompatibleDC(nullptr);
    HDC own    = GetDC(window);
    PAINTSTRUCT ps;
    HDC paint = BeginPaint(window, &ps);
    // The three DCs are alive together, one from each way of getting them here.
    for (HDC dc : {memory, own, paint}) {
        const std::uintptr_t n = reinterpret_cast<std::uintptr_t>(dc);
        EXPECT_GE(n, 0x10000000u);
        EXPECT_LT(n, 0x20000000u);
        EXPECT_EQ(0u, n % 4);
    }
    EXPECT_NE(memory, own);
    HBITMAP bitmap = CreateCompatibleBitmap(memory, 4, 4);
    // Created and stock objects share the range directly above that of the DCs, so the number
    // alone tells a DC from an object.
    for (void *object : {static_cast<void *>(bitmap), GetStockObject(WHITE_BRUSH),
                         GetStockObject(SYSTEM_FONT)}) {
        const std::uintptr_t n = reinterpret_cast<std::uintptr_t>(object);
        EXPECT_GE(n, 0x20000000u);
        EXPECT_LT(n, 0x40000000u);
    }
    EXPECT_EQ(OBJ_BITMAP, GetObjectType(bitmap));
    EXPECT_EQ(OBJ_MEMDC, GetObjectType(memory));
    EXPECT_EQ(OBJ_BRUSH, GetObjectType(GetStockObject(WHITE_BRUSH)));
    EXPECT_TRUE(DeleteObject(bitmap));
    EXPECT_EQ(0u, GetObjectType(bitmap)) << "a deleted handle names nothing";
    // Each DC goes back through the call that matches its origin: EndPaint, ReleaseDC or DeleteDC.
    EXPECT_TRUE(EndPaint(window, &ps));
    EXPECT_EQ(1, ReleaseDC(window, own));
    EXPECT_TRUE(DeleteDC(memory));
    EXPECT_EQ(0u, GetObjectType(memory));
    DestroyWindow(window);
}

}  // close unnamed namespace

namespace {

TEST(DcTest, ModesAndSettingsAreKeptPerDc)
{
    HDC dc    = CreateCompatibleDC(nullptr);
    HDC other = CreateCompatibleDC(nullptr);
    // The identity matrix with a shift of (5, 6) is a valid transform, so the first refusal below
    // must come from the graphics mode.
    const XFORM shift = {1, 0, 0, 1, 5, 6};

    EXPECT_EQ(GM_COMPATIBLE, GetGraphicsMode(dc));
    EXPECT_FALSE(SetWorldTransform(dc, &shift)) << "compatible mode refuses transforms";
    // 3 is one past GM_ADVANCED. The next call returns the previous mode, which shows that the
    // refused one changed nothing.
    EXPECT_EQ(0, SetGraphicsMode(dc, 3));
    EXPECT_EQ(GM_COMPATIBLE, SetGraphicsMode(dc, GM_ADVANCED));
    EXPECT_TRUE(SetWorldTransform(dc, &shift));
    EXPECT_FALSE(SetWorldTransform(dc, nullptr));
    EXPECT_EQ(GM_COMPATIBLE, GetGraphicsMode(other));

    EXPECT_EQ(BLACKONWHITE, GetStretchBltMode(dc));
    EXPECT_EQ(BLACKONWHITE, SetStretchBltMode(dc, HALFTONE));
    EXPECT_EQ(HALFTONE, GetStretchBltMode(dc));
    // Valid modes run from 1 to 4, so 0 and 5 are the nearest values outside; HALFTONE must
    // survive both.
    EXPECT_EQ(0, SetStretchBltMode(dc, 0));
    EXPECT_EQ(0, SetStretchBltMode(dc, 5));
    EXPECT_EQ(HALFTONE, GetStretchBltMode(dc));

    // Starts away from the default, so that reading 0 proves the call wrote to it.
    POINT origin = {9, 9};
    EXPECT_TRUE(GetBrushOrgEx(dc, &origin));
    EXPECT_EQ(0, origin.x);
    EXPECT_TRUE(SetBrushOrgEx(dc, 4, 5, &origin));
    EXPECT_EQ(0, origin.y) << "the previous origin";
    EXPECT_TRUE(SetBrushOrgEx(dc, 4, 5, nullptr));
    EXPECT_TRUE(GetBrushOrgEx(dc, &origin));
    EXPECT_EQ(4, origin.x);
    EXPECT_EQ(5, origin.y);
    EXPECT_FALSE(GetBrushOrgEx(dc, nullptr));

    COLORADJUSTMENT adjustment{};
    ASSERT_TRUE(GetColorAdjustment(dc, &adjustment));
    EXPECT_EQ(24, adjustment.caSize);
    EXPECT_EQ(10000, adjustment.caRedGamma);
    // -100 is the lower limit for contrast, so this also checks that the limit itself is accepted.
    adjustment.caContrast = -100;
    EXPECT_TRUE(SetColorAdjustment(dc, &adjustment));
    COLORADJUSTMENT back{};
    ASSERT_TRUE(GetColorAdjustment(dc, &back));
    EXPECT_EQ(-100, back.caContrast);
    // Each field outside its range, and a wrong size, are refused.
    const std::function<void(COLORADJUSTMENT *)> spoil[] = {
        [](COLORADJUSTMENT *a) { a->caSize = 23; },
        [](COLORADJUSTMENT *a) { a->caRedGamma = 2499; },
        [](COLORADJUSTMENT *a) { a->caBlueGamma = 65001; },
        [](COLORADJUSTMENT *a) { a->caReferenceBlack = 4001; },
        [](COLORADJUSTMENT *a) { a->caReferenceWhite = 5999; },
        [](COLORADJUSTMENT *a) { a->caBrightness = 101; },
        [](COLORADJUSTMENT *a) { a->caRedGreenTint = -101; },
    };
    // Each change spoils a fresh copy of the accepted adjustment, so a refusal can be traced to
    // one field. The values lie just past a limit: 2499 where gamma starts at 2500, 65001 where it
    // ends at 65000.
    for (const auto &change : spoil) {
        COLORADJUSTMENT bad = back;
        change(&bad);
        EXPECT_FALSE(SetColorAdjustment(dc, &bad));
    }
    ASSERT_TRUE(GetColorAdjustment(dc, &adjustment));
    EXPECT_EQ(-100, adjustment.caContrast) << "a refused adjustment changes nothing";

    DeleteDC(dc);
    DeleteDC(other);
    // A DC that is gone answers every call with its failure.
    EXPECT_EQ(0, SetGraphicsMode(dc, GM_ADVANCED));
    EXPECT_EQ(0, GetGraphicsMode(dc));
    EXPECT_EQ(0, GetStretchBltMode(dc));
    EXPECT_FALSE(SetBrushOrgEx(dc, 1, 1, nullptr));
    EXPECT_FALSE(GetColorAdjustment(dc, &adjustment));
    // The adjustment was last filled with accepted values, so the refusal is due to the dead
    // handle.
    EXPECT_FALSE(SetColorAdjustment(dc, &adjustment));
}

}  // namespace
