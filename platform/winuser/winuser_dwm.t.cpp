/*
 * Drives the window manager functions the way their callers do, by looking each one up by name in
 * the module, and checks results, last errors and recorded calls. The state behind them is shared
 * by the whole process, so the fixture resets it on both sides of each test. The fixture also
 * makes two windows of known size, on which the expected rectangles depend.
 */
#include <winuser_dwm.h>

#include <winuser_position.h>
#include <winuser_window.h>
#include <winuser_defproc.h>

#include <winbase_lasterror.h>
#include <winbase_module.h>

#include <gtest/gtest.h>

namespace {

// FUNCTION is a plain function type such as HRESULT(BOOL *), and the result is a pointer to it.
// The cast is not checked, so the type written in a test must match the exported function exactly.
template <class FUNCTION>
FUNCTION *dwmFunction(const char *name)
{
    HMODULE module = LoadLibraryA("dwmapi.dll");
    EXPECT_NE(nullptr, module);
    FARPROC function = GetProcAddress(module, name);
    // Streams the name, so a failed lookup shows which function was not found.
    EXPECT_NE(nullptr, function) << name;
    return reinterpret_cast<FUNCTION *>(function);
}

class DwmTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // Comes first, so settings left by other code in the process cannot affect this test.
        winuser::DwmTestHook::reset();
        WNDCLASSW wc{};
        wc.lpfnWndProc   = &DefWindowProcW;
        wc.lpszClassName = u"DwmTestWindow";
        // The result is not looked at: the fixture runs this for each test and never unregisters
        // the class, so it may already exist.
        RegisterClassW(&wc);
        // The width of 300 and the left edge of 10 matter for the caption button test below.
        d_window = CreateWindowExW(0, u"DwmTestWindow", u"", WS_OVERLAPPEDWINDOW, 10, 20, 300, 200,
                                   nullptr, nullptr, nullptr, nullptr);
        d_other  = CreateWindowExW(0, u"DwmTestWindow", u"", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480,
                                   nullptr, nullptr, nullptr, nullptr);
    }

    void TearDown() override
    {
        DestroyWindow(d_window);
        DestroyWindow(d_other);
        winuser::DwmTestHook::reset();
    }

    HWND d_window = nullptr;
    HWND d_other  = nullptr;
};

TEST_F(DwmTest, CompositionIsOnUntilTheHookTurnsItOff)
{
    auto isEnabled = dwmFunction<HRESULT(BOOL *)>("DwmIsCompositionEnabled");
    auto flush     = dwmFunction<HRESULT()>("DwmFlush");
    BOOL enabled   = FALSE;
    EXPECT_EQ(S_OK, isEnabled(&enabled));
    EXPECT_TRUE(enabled);
    EXPECT_EQ(S_OK, flush());
    // The query keeps succeeding with composition off, while the flush is refused.
    winuser::DwmTestHook::setCompositionEnabled(false);
    EXPECT_EQ(S_OK, isEnabled(&enabled));
    EXPECT_FALSE(enabled);
    EXPECT_EQ(DWM_E_COMPOSITIONDISABLED, flush());
    EXPECT_EQ(ERROR_NOT_SUPPORTED, GetLastError());
    winuser::DwmTestHook::setCompositionEnabled(true);
    // The failure applies to one call only: the first flush below uses it up and the second
    // succeeds.
    winuser::DwmTestHook::failNext("DwmFlush", E_FAIL, 1234);
    EXPECT_EQ(E_FAIL, flush());
    EXPECT_EQ(1234u, GetLastError());
    EXPECT_EQ(S_OK, flush()) << "once";
}

TEST_F(DwmTest, AttributesReadTheWindowAndKeepWhatWasSet)
{
    auto get = dwmFunction<HRESULT(HWND, DWORD, PVOID, DWORD)>("DwmGetWindowAttribute");
    auto set = dwmFunction<HRESULT(HWND, DWORD, LPCVOID, DWORD)>("DwmSetWindowAttribute");
    RECT bounds{};
    ASSERT_EQ(S_OK, get(d_window, DWMWA_EXTENDED_FRAME_BOUNDS, &bounds, sizeof bounds));
    RECT window{};
    GetWindowRect(d_window, &window);
    EXPECT_EQ(window.left, bounds.left);
    EXPECT_EQ(window.bottom, bounds.bottom);
    ASSERT_EQ(S_OK, get(d_window, DWMWA_CAPTION_BUTTON_BOUNDS, &bounds, sizeof bounds));
    // 300 - 138 = 162. The window's left edge of 10 does not enter into it, as these bounds count
    // from the window's own corner.
    EXPECT_EQ(162, bounds.left);
    EXPECT_EQ(300, bounds.right);
    // Starts at a value that is neither possible answer, so the 0 below must have been written by
    // the call.
    INT value = -1;
    ASSERT_EQ(S_OK, get(d_window, DWMWA_CLOAKED, &value, sizeof value));
    EXPECT_EQ(0, value);
    const INT one = 1;
    EXPECT_EQ(S_OK, set(d_window, DWMWA_CLOAK, &one, sizeof one));
    ASSERT_EQ(S_OK, get(d_window, DWMWA_CLOAKED, &value, sizeof value));
    EXPECT_EQ(1, value);
    // This attribute can be set but not read.
    EXPECT_EQ(E_INVALIDARG, get(d_window, DWMWA_NCRENDERING_POLICY, &value, sizeof value));
    // Two bytes do not fit the four-byte value.
    EXPECT_EQ(E_INVALIDARG, get(d_window, DWMWA_CLOAK, &value, 2));
    // This attribute and number 16 lie just outside the two ends of the settable range.
    EXPECT_EQ(E_INVALIDARG, set(d_window, DWMWA_NCRENDERING_ENABLED, &one, sizeof one));
    EXPECT_EQ(E_INVALIDARG, set(d_window, 16, &one, sizeof one));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    // The attribute and size are valid here, so the error comes from the window handle alone.
    EXPECT_EQ(HRESULT(0x80070006u), set(reinterpret_cast<HWND>(0x7777), DWMWA_CLOAK, &one, 4));
}

TEST_F(DwmTest, ThumbnailsAreRecordsOfTwoWindows)
{
    auto registerThumbnail = dwmFunction<HRESULT(HWND, HWND, PHTHUMBNAIL)>("DwmRegisterThumbnail");
    auto query   = dwmFunction<HRESULT(HTHUMBNAIL, PSIZE)>("DwmQueryThumbnailSourceSize");
    auto update  = dwmFunction<HRESULT(HTHUMBNAIL, const DWM_THUMBNAIL_PROPERTIES *)>(
        "DwmUpdateThumbnailProperties");
    auto unregister = dwmFunction<HRESULT(HTHUMBNAIL)>("DwmUnregisterThumbnail");
    HTHUMBNAIL thumbnail = nullptr;
    // d_other is the source, so the queried size is its 640 x 480 and not the destination's 300 x
    // 200.
    ASSERT_EQ(S_OK, registerThumbnail(d_window, d_other, &thumbnail));
    EXPECT_EQ(1, winuser::DwmTestHook::thumbnailCount());
    SIZE size{};
    ASSERT_EQ(S_OK, query(thumbnail, &size));
    EXPECT_EQ(640, size.cx);
    EXPECT_EQ(480, size.cy);
    DWM_THUMBNAIL_PROPERTIES properties{};
    properties.dwFlags = DWM_TNP_OPACITY;
    properties.opacity = 128;
    EXPECT_EQ(S_OK, update(thumbnail, &properties));
    // calls() returns a temporary copy, which lives until the end of this statement, long enough
    // to read the last record.
    EXPECT_EQ(128, winuser::DwmTestHook::calls().back().thumbnail.opacity);
    EXPECT_EQ(S_OK, unregister(thumbnail));
    // After unregistering, the handle is unknown both to the query and to a second unregister.
    EXPECT_EQ(E_INVALIDARG, query(thumbnail, &size));
    EXPECT_EQ(E_INVALIDARG, unregister(thumbnail));
    EXPECT_EQ(0, winuser::DwmTestHook::thumbnailCount());
}

TEST_F(DwmTest, FramesBlurAndIconicBitmapsAreRecorded)
{
    auto extend = dwmFunction<HRESULT(HWND, const MARGINS *)>("DwmExtendFrameIntoClientArea");
    auto blur   = dwmFunction<HRESULT(HWND, const DWM_BLURBEHIND *)>("DwmEnableBlurBehindWindow");
    auto preview = dwmFunction<HRESULT(HWND, HBITMAP, POINT *, DWORD)>("DwmSetIconicLivePreviewBitmap");
    auto defProc = dwmFunction<BOOL(HWND, UINT, WPARAM, LPARAM, LRESULT *)>("DwmDefWindowProc");
    const MARGINS glass = {-1, -1, -1, -1};
    EXPECT_EQ(S_OK, extend(d_window, &glass));
    DWM_BLURBEHIND behind{};
    behind.dwFlags = DWM_BB_ENABLE;
    behind.fEnable = TRUE;
    EXPECT_EQ(S_OK, blur(d_window, &behind));
    POINT offset{3, 4};
    // A made-up handle is enough, because the function only compares it with null.
    HBITMAP bitmap = reinterpret_cast<HBITMAP>(0x20000100);
    EXPECT_EQ(S_OK, preview(d_window, bitmap, &offset, 1));
    // Refused for its null bitmap and so not recorded, which is why three calls are expected below
    // and not four.
    EXPECT_EQ(E_INVALIDARG, preview(d_window, nullptr, nullptr, 0));
    const auto calls = winuser::DwmTestHook::calls();
    ASSERT_EQ(3u, calls.size());
    EXPECT_EQ("DwmExtendFrameIntoClientArea", calls[0].name);
    EXPECT_EQ(-1, calls[0].rect.bottom);
    EXPECT_EQ(DWM_BB_ENABLE, calls[1].flags);
    EXPECT_EQ(1, calls[1].value);
    EXPECT_TRUE(calls[2].hasPoint);
    EXPECT_EQ(4, calls[2].point.y);
    // Starts nonzero to show that the function overwrites it with 0.
    LRESULT result = 5;
    EXPECT_FALSE(defProc(d_window, 0x84, 0, 0, &result));
    EXPECT_EQ(0, result);
}

}  // close unnamed namespace
