/*
 * Tests monitor lookup, enumeration, monitor information, system cursors and the monitor metrics
 * against the default desktop and against layouts set through `DesktopTestHook`. The desktop and
 * the cursor are shared by the whole process, so a test that changes them puts them back at its
 * end, and the others count on finding the single 1920 x 1080 monitor. Enumeration results come
 * back through callbacks that receive the address of a local variable as their `LPARAM`.
 */
#include <winuser_desktop.h>
#include <winuser_defproc.h>
#include <winuser_position.h>
#include <winuser_window.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

bool sameRectangle(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// `data` is the address of the caller's vector. The rectangle is copied because the pointer is
// good only during the call. Returning FALSE at the fifth entry bounds the enumeration; the vector
// has to be empty at the start for that count to hold.
BOOL collect(HMONITOR monitor, HDC, LPRECT rect, LPARAM data)
{
    auto *seen = reinterpret_cast<std::vector<std::pair<HMONITOR, RECT>> *>(data);
    seen->push_back({monitor, *rect});
    return seen->size() < 5;
}

TEST(WinuserDesktop, TheDefaultDesktopIsOnePrimaryMonitorWithATaskBar)
{
    std::vector<std::pair<HMONITOR, RECT>> seen;
    ASSERT_TRUE(EnumDisplayMonitors(nullptr, nullptr, &collect, reinterpret_cast<LPARAM>(&seen)));
    ASSERT_EQ(1u, seen.size());
    EXPECT_TRUE(sameRectangle(RECT{0, 0, 1920, 1080}, seen[0].second));

    MONITORINFOEXW info{};
    // `cbSize` has to be set before the call: it alone tells the function that the larger
    // structure, and so room for the device name, lies behind the cast pointer.
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetMonitorInfoW(seen[0].first, reinterpret_cast<MONITORINFO *>(&info)));
    EXPECT_TRUE(sameRectangle(RECT{0, 0, 1920, 1040}, info.rcWork));
    EXPECT_EQ(MONITORINFOF_PRIMARY, info.dwFlags);
    EXPECT_EQ(std::u16string(u"\\\\.\\DISPLAY1"), std::u16string(info.szDevice));
    EXPECT_EQ(1920, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(1080, GetSystemMetrics(SM_CYSCREEN));

    // 3 is the size of neither structure, so the call is refused although the monitor is valid.
    info.cbSize = 3;
    EXPECT_FALSE(GetMonitorInfoW(seen[0].first, reinterpret_cast<MONITORINFO *>(&info)));
    MONITORINFO plain{sizeof(MONITORINFO), {}, {}, 0};
    EXPECT_FALSE(GetMonitorInfoW(reinterpret_cast<HMONITOR>(0x1234), &plain));
    // The null `data` is never used, since a non-null `hdc` is refused before any callback runs.
    EXPECT_FALSE(EnumDisplayMonitors(reinterpret_cast<HDC>(1), nullptr, &collect, 0));
}

TEST(WinuserDesktop, MonitorsByPointRectangleAndWindow)
{
    // The second monitor adjoins the first at x 1920 but is only 1024 high, which leaves a strip
    // below it that belongs to no monitor.
    const RECT left{0, 0, 1920, 1080}, right{1920, 0, 3200, 1024};
    winuser::DesktopTestHook::setMonitors({{left, RECT{0, 0, 1920, 1040}}, {right, right}});
    std::vector<std::pair<HMONITOR, RECT>> seen;
    EnumDisplayMonitors(nullptr, nullptr, &collect, reinterpret_cast<LPARAM>(&seen));
    ASSERT_EQ(2u, seen.size());
    const HMONITOR primary = seen[0].first, second = seen[1].first;
    // The clip run appends to the same vector, so the first results must go before its size is
    // checked.
    seen.clear();
    const RECT clip{2000, 10, 2100, 20};
    EnumDisplayMonitors(nullptr, &clip, &collect, reinterpret_cast<LPARAM>(&seen));
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(second, seen[0].first);

    struct Case {
        POINT    pt;
        DWORD    flags;
        HMONITOR expected;
    };
    // (2000, 1050) lies in the strip under the second monitor, so the flags decide. For the
    // nearest, the primary is 81 pixels away sideways (6561 squared) and the second 27 pixels down
    // (729 squared), so the second wins.
    const Case points[] = {
        {{10, 10}, MONITOR_DEFAULTTONULL, primary},
        {{2000, 10}, MONITOR_DEFAULTTONULL, second},
        {{2000, 1050}, MONITOR_DEFAULTTONULL, nullptr},
        {{2000, 1050}, MONITOR_DEFAULTTOPRIMARY, primary},
        {{2000, 1050}, MONITOR_DEFAULTTONEAREST, second},
        {{-50, 500}, MONITOR_DEFAULTTONEAREST, primary},
    };
    for (const Case& c : points) {
        SCOPED_TRACE(std::to_string(c.pt.x) + "," + std::to_string(c.pt.y));
        EXPECT_EQ(c.expected, MonitorFromPoint(c.pt, c.flags));
    }
    // 120 columns fall on the primary and 280 on the second: 12000 against 28000 pixels over the
    // height of 100.
    const RECT mostlyRight{1800, 0, 2200, 100};
    EXPECT_EQ(second, MonitorFromRect(&mostlyRight, MONITOR_DEFAULTTONULL));
    MONITORINFO info{sizeof(MONITORINFO), {}, {}, 0};
    GetMonitorInfoW(second, &info);
    EXPECT_EQ(0u, info.dwFlags);

    // The window is created and destroyed on a thread of its own. The `join` keeps the captured
    // handles alive for it and lets it finish before the desktop is reset.
    std::thread([&] {
        WNDCLASSW wc{};
        wc.lpfnWndProc   = &DefWindowProcW;
        wc.lpszClassName = u"DesktopTestWindow";
        RegisterClassW(&wc);
        // Spans x 1900 to 2299: 20 columns on the primary, 380 on the second.
        HWND w = CreateWindowExW(0, u"DesktopTestWindow", u"", 0, 1900, 0, 400, 100, nullptr,
                                 nullptr, nullptr, nullptr);
        EXPECT_EQ(second, MonitorFromWindow(w, MONITOR_DEFAULTTONULL));
        // No window has this handle, so the fallback for a failed `GetWindowRect` answers.
        EXPECT_EQ(primary, MonitorFromWindow(reinterpret_cast<HWND>(0x7FFFFFF0),
                                             MONITOR_DEFAULTTOPRIMARY));
        DestroyWindow(w);
    }).join();
    winuser::DesktopTestHook::setMonitors({});
    // With the default desktop back, x 2000 is beyond the only monitor.
    EXPECT_EQ(nullptr, MonitorFromPoint(POINT{2000, 10}, MONITOR_DEFAULTTONULL));
}

TEST(WinuserDesktop, SystemCursorsAreFixedHandles)
{
    const HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
    ASSERT_NE(nullptr, arrow);
    EXPECT_EQ(arrow, LoadCursorW(nullptr, IDC_ARROW));
    for (LPCWSTR name : {IDC_SIZENWSE, IDC_SIZENESW, IDC_SIZEWE, IDC_SIZENS, IDC_SIZEALL,
                         IDC_IBEAM, IDC_HAND}) {
        EXPECT_NE(nullptr, LoadCursorW(nullptr, name));
        EXPECT_NE(arrow, LoadCursorW(nullptr, name));
    }
    // Cleared first, so that the error checked below must come from the failing call.
    SetLastError(0);
    EXPECT_EQ(nullptr, LoadCursorW(nullptr, MAKEINTRESOURCEW(1)));
    EXPECT_EQ(ERROR_RESOURCE_NAME_NOT_FOUND, GetLastError());
    // The id is a known one; the non-null instance alone makes the call fail.
    EXPECT_EQ(nullptr, LoadCursorW(reinterpret_cast<HINSTANCE>(0x400000), IDC_ARROW));

    // Each `SetCursor` returns the shape it replaced: first the one found at the start, kept for
    // the last line, then the arrow.
    const HCURSOR before = SetCursor(arrow);
    EXPECT_EQ(arrow, SetCursor(LoadCursorW(nullptr, IDC_SIZEWE)));
    EXPECT_EQ(LoadCursorW(nullptr, IDC_SIZEWE), GetCursor());
    SetCursor(before);
}

// Counts without ever stopping the enumeration, so the total is the number of monitors reported.
BOOL countMonitor(HMONITOR, HDC, LPRECT, LPARAM data)
{
    ++*reinterpret_cast<int *>(data);
    return TRUE;
}

TEST(DesktopTest, TestHooksMakeTheEnumerationOrOneMonitorsInformationFail)
{
    int count = 0;
    winuser::DesktopTestHook::failEnumeration(true);
    EXPECT_FALSE(EnumDisplayMonitors(nullptr, nullptr, &countMonitor, LPARAM(&count)));
    EXPECT_EQ(0, count);
    winuser::DesktopTestHook::failEnumeration(false);
    EXPECT_TRUE(EnumDisplayMonitors(nullptr, nullptr, &countMonitor, LPARAM(&count)));
    EXPECT_EQ(1, count);

    // Flag 0 is `MONITOR_DEFAULTTONULL`; (1, 1) lies on the primary monitor, so the handle is a
    // real one.
    const HMONITOR primary = MonitorFromPoint(POINT{1, 1}, 0);
    MONITORINFO    info{};
    info.cbSize = sizeof info;
    winuser::DesktopTestHook::failInfo(primary);
    EXPECT_FALSE(GetMonitorInfoW(primary, &info));
    // Besides clearing the failure, this leaves `primary` valid, because handles depend only on
    // the position in the list.
    winuser::DesktopTestHook::setMonitors({});
    EXPECT_TRUE(GetMonitorInfoW(primary, &info)) << "a new desktop clears the failures";
    EXPECT_EQ(nullptr, GetDesktopWindow()) << "the layer has no desktop window";
}

TEST(WinuserDesktop, TheMonitorCountIsASystemMetric)
{
    EXPECT_EQ(1, GetSystemMetrics(SM_CMONITORS));
    // Two 10 x 10 monitors side by side; the metric is expected to follow the list at once, up to
    // 2 and back to 1.
    winuser::DesktopTestHook::setMonitors({winuser::Monitor{RECT{0, 0, 10, 10}, RECT{0, 0, 10, 10}},
                                           winuser::Monitor{RECT{10, 0, 20, 10}, RECT{10, 0, 20, 10}}});
    EXPECT_EQ(2, GetSystemMetrics(SM_CMONITORS));
    winuser::DesktopTestHook::setMonitors({});
    EXPECT_EQ(1, GetSystemMetrics(SM_CMONITORS));
}

}  // close unnamed namespace
