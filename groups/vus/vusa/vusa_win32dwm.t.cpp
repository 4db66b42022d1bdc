#include <vusa_win32dwm.h>

#include <vusa_gdiobject.h>
#include <vusa_win32apitest.t.h>

#include <vusm_dwmapiutil.h>

#include <vusu_gdiutil.h>

#include <winbase_lasterror.h>

#include <winuser_dwm.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace vusa_win32dwm_test {
namespace {

using vusa_win32apitest::Win32ScriptTest;

class Win32DwmTest : public Win32ScriptTest {
  protected:
    void SetUp() override
    {
        Win32ScriptTest::SetUp();
        winuser::DwmTestHook::reset();
        std::ostringstream ignored;
        ASSERT_EQ(0, vusm::DwmApiUtil::initialize(ignored)) << ignored.str();
        d_window = makeWindow(u"dwm", nullptr, 10, 20, 300, 200);
        d_source = makeWindow(u"source", nullptr, 0, 0, 640, 480);
        app("var w = " + text(d_window) + ", src = " + text(d_source) + ";");
    }

    void TearDown() override
    {
        winuser::DwmTestHook::reset();
        Win32ScriptTest::TearDown();
    }

    HWND d_window = nullptr;
    HWND d_source = nullptr;
};

TEST_F(Win32DwmTest, WindowAttributesReadAndSetAsTheTableSays)
{
    EXPECT_EQ("1", app("String(win32.dwmGetWindowAttribute(w, 1))"));
    EXPECT_EQ("left,top,right,bottom 10 220",
              app("var r = win32.dwmGetWindowAttribute(w, 9);"
                  "Object.keys(r).join() + ' ' + r.left + ' ' + r.bottom"));
    EXPECT_EQ("162 300", app("var c = win32.dwmGetWindowAttribute(w, 5); c.left + ' ' + c.right"));
    EXPECT_EQ("'dwmGetWindowAttribute' failed with error: 87",
              thrown("win32.dwmGetWindowAttribute(w, 2)"));
    EXPECT_EQ("0 0 0", app("win32.dwmSetWindowAttribute(w, 3, 5) + ' ' + "
                           "win32.dwmSetWindowAttribute(w, 2, 2) + ' ' + "
                           "win32.dwmSetWindowAttribute(w, 15, true)"));
    const auto calls = winuser::DwmTestHook::calls();
    ASSERT_EQ(3u, calls.size());
    EXPECT_EQ(3u, calls[0].flags);
    EXPECT_EQ(1, calls[0].value) << "a boolean attribute passes 1";
    EXPECT_EQ(2, calls[1].value) << "an integer attribute passes the value";
    EXPECT_EQ(1, calls[2].value);
    EXPECT_EQ("0 0", app("win32.dwmGetWindowAttribute(w, 13) + ' ' + win32.dwmGetWindowAttribute(w, 14)"));
    for (const char *attribute : {"1", "5", "9", "13", "14", "16", "0", "-1"}) {
        EXPECT_EQ("'dwmSetWindowAttribute' failed with error: 87",
                  thrown(std::string("win32.dwmSetWindowAttribute(w, ") + attribute + ", 1)"))
            << attribute;
    }
    EXPECT_EQ(3u, winuser::DwmTestHook::calls().size()) << "no call for those";
    EXPECT_EQ("Type Error: expected 'int', but received 'double' from arguments[2]",
              thrown("win32.dwmSetWindowAttribute(w, 3, 1.5)"));
}

TEST_F(Win32DwmTest, FailuresReportTheLastErrorNotTheHresult)
{
    winuser::DwmTestHook::failNext("DwmFlush", E_FAIL, 1234);
    EXPECT_EQ("'dwmFlush' failed with error: 1234", thrown("win32.dwmFlush()"));
    EXPECT_EQ("0", app("String(win32.dwmFlush())"));
    winuser::DwmTestHook::setCompositionEnabled(false);
    EXPECT_EQ("false false", app("win32.dwmIsCompositionEnabled() + ' ' + win32.isCompositionEnabled()"));
    EXPECT_EQ("'dwmExtendFrameIntoClientArea' failed with error: 50",
              thrown("win32.dwmExtendFrameIntoClientArea(w, {left: -1, right: -1, top: -1, bottom: -1})"));
    winuser::DwmTestHook::setCompositionEnabled(true);
    EXPECT_EQ("true true", app("win32.dwmIsCompositionEnabled() + ' ' + win32.isCompositionEnabled()"));
    EXPECT_EQ("'dwmInvalidateIconicBitmap' failed with error: 1400",
              thrown("win32.dwmInvalidateIconicBitmap(4)"));
}

TEST_F(Win32DwmTest, FramesAndBlur)
{
    EXPECT_EQ("0", app("String(win32.dwmExtendFrameIntoClientArea(w,"
                       "  {left: -1, right: -2, top: -3, bottom: -4}))"));
    const auto frame = winuser::DwmTestHook::calls().back();
    EXPECT_EQ(-1, frame.rect.left);
    EXPECT_EQ(-2, frame.rect.right) << "right is cxRightWidth";
    EXPECT_EQ(-3, frame.rect.top);
    EXPECT_EQ(-4, frame.rect.bottom);
    const std::string missing = thrown("win32.dwmExtendFrameIntoClientArea(w, {left: 1})");
    EXPECT_NE(std::string::npos, missing.find("arguments[1]")) << missing;
    EXPECT_EQ("0", app("String(win32.dwmEnableBlurBehindWindow(w, true,"
                       "  {left: 0, top: 0, right: 10, bottom: 10}, null, null))"));
    const auto blur = winuser::DwmTestHook::calls().back();
    EXPECT_EQ(0u, blur.flags) << "null flags pass 0";
    EXPECT_EQ(1, blur.value);
    EXPECT_EQ(0, blur.point.x) << "no transition";
    EXPECT_NE(nullptr, blur.handle) << "a region was made";
    EXPECT_EQ("0", app("String(win32.dwmEnableBlurBehindWindow(w, false,"
                       "  {left: 0, top: 0, right: 1, bottom: 1}, 3, true))"));
    EXPECT_EQ(3u, winuser::DwmTestHook::calls().back().flags);
    EXPECT_EQ(1, winuser::DwmTestHook::calls().back().point.x);
    const std::size_t before = winuser::DwmTestHook::calls().size();
    EXPECT_NE("no error", thrown("win32.dwmEnableBlurBehindWindow(w, true, {left: 0}, 1, true)"));
    EXPECT_EQ(before, winuser::DwmTestHook::calls().size());
}

TEST_F(Win32DwmTest, ColourProcedureAndThumbnails)
{
    winuser::DwmTestHook::setColorization(0xC0112233, TRUE);
    EXPECT_EQ("color,opaque -1072618957 true",
              app("var c = win32.dwmGetColorizationColor(); Object.keys(c).join() + ' ' + c.color + ' ' + "
                  "c.opaque"));
    EXPECT_EQ("handled,result false 0",
              app("var d = win32.dwmDefWindowProc(w, 0x84, 0, 0); Object.keys(d).join() + ' ' + "
                  "d.handled + ' ' + d.result"));
    EXPECT_EQ("width,height 640 480",
              app("var t = win32.dwmRegisterThumbnail(w, src); var s = win32.dwmQueryThumbnailSourceSize(t);"
                  "Object.keys(s).join() + ' ' + s.width + ' ' + s.height"));
    EXPECT_EQ("0", app("String(win32.dwmUpdateThumbnailProperties(t, 5,"
                       "  {left: 0, top: 0, right: 100, bottom: 50}, {left: 1, top: 2, right: 3, bottom: 4},"
                       "  256, true, false))"));
    const auto update = winuser::DwmTestHook::calls().back();
    EXPECT_EQ(0, update.thumbnail.opacity) << "256 passes its low 8 bits";
    EXPECT_EQ(5u, update.thumbnail.dwFlags);
    EXPECT_EQ(50, update.thumbnail.rcDestination.bottom);
    EXPECT_EQ(3, update.thumbnail.rcSource.right);
    EXPECT_EQ(TRUE, update.thumbnail.fVisible);
    EXPECT_EQ(FALSE, update.thumbnail.fSourceClientAreaOnly);
    EXPECT_EQ("0", app("String(win32.dwmUnregisterThumbnail(t))"));
    const std::string error = thrown("win32.dwmQueryThumbnailSourceSize(t)");
    EXPECT_EQ("'dwmQueryThumbnailSourceSize' failed with error: 87", error);
    EXPECT_EQ("'dwmRegisterThumbnail' failed with error: 1400", thrown("win32.dwmRegisterThumbnail(w, 8)"));
}

TEST_F(Win32DwmTest, IconicBitmapsPassTheObjectsHandle)
{
    kyrma::ManagedPtr<zukp::ScriptObject> object = vusa::Gdi::Object::create<vusa::Gdi::Bitmap>(
        &d_env.engine(), nullptr,
        vusa::Gdi::Object::Handle(vusu::GdiUtil::createCompatibleBitmap(nullptr, 2, 2)));
    d_env.setGlobal("bmp", object.get());
    EXPECT_EQ("0 0", app("win32.dwmSetIconicThumbnail(w, bmp, 1) + ' ' + "
                         "win32.dwmSetIconicLivePreviewBitmap(w, bmp, undefined, 2)"));
    auto calls = winuser::DwmTestHook::calls();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(app("String(bmp.handle())"), std::to_string(std::uintptr_t(calls[0].handle)));
    EXPECT_FALSE(calls[1].hasPoint) << "undefined: no offset";
    EXPECT_EQ("0", app("String(win32.dwmSetIconicLivePreviewBitmap(w, bmp, {x: 3, y: 4}, 0))"));
    calls = winuser::DwmTestHook::calls();
    EXPECT_TRUE(calls.back().hasPoint);
    EXPECT_EQ(4, calls.back().point.y);
    EXPECT_EQ("Type Error: expected 'vusa::Gdi::Bitmap*', but received 'integer' from arguments[1]",
              thrown("win32.dwmSetIconicThumbnail(w, 5, 0)"));
    EXPECT_EQ(3u, winuser::DwmTestHook::calls().size());
}

}  // close unnamed namespace
}  // namespace vusa_win32dwm_test
