#include <vusa_win32clipboard.h>

#include <vusa_gdiobject.h>
#include <vusa_win32apitest.t.h>

#include <vusu_gdiutil.h>

#include <winbase_global.h>

#include <wingdi_object.h>

#include <winuser_clipboard.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace vusa_win32clipboard_test {
namespace {

using vusa_win32apitest::Win32ScriptTest;

class Win32ClipboardTest : public Win32ScriptTest {
  protected:
    void SetUp() override
    {
        Win32ScriptTest::SetUp();
        winuser::ClipboardTestHook::reset();
    }

    void TearDown() override
    {
        winuser::ClipboardTestHook::reset();
        Win32ScriptTest::TearDown();
    }

    // A bitmap object as the script global `name`; its native object.
    vusa::Gdi::Bitmap *bitmap(const char *name)
    {
        d_bitmaps.push_back(vusa::Gdi::Object::create<vusa::Gdi::Bitmap>(
            &d_env.engine(), nullptr,
            vusa::Gdi::Object::Handle(vusu::GdiUtil::createCompatibleBitmap(nullptr, 2, 2))));
        d_env.setGlobal(name, d_bitmaps.back().get());
        return dynamic_cast<vusa::Gdi::Bitmap *>(d_bitmaps.back()->hostedObject());
    }

    std::vector<kyrma::ManagedPtr<zukp::ScriptObject>> d_bitmaps;
};

TEST_F(Win32ClipboardTest, FormatsEnumerateAndRegisteredOnesHaveTheirNames)
{
    EXPECT_EQ("true true", app("win32.openClipboard(0) + ' ' + win32.emptyClipboard()"));
    HGLOBAL text = GlobalAlloc(GMEM_MOVEABLE, 6);
    std::memcpy(GlobalLock(text), "hello", 6);
    GlobalUnlock(text);
    SetClipboardData(CF_TEXT, text);
    const std::string png = app("var png = win32.registerClipboardFormat('My Format'); String(png)");
    EXPECT_LE(0xC000, std::stoi(png));
    SetClipboardData(UINT(std::stoi(png)), nullptr);
    EXPECT_EQ("1," + png, app("var f = [], n = win32.enumClipboardFormats(0);"
                              "while (n) { f.push(n); n = win32.enumClipboardFormats(n); } f.join()"));
    EXPECT_EQ("'My Format' '' ''", app("\"'\" + win32.getClipboardFormatName(png) + \"' '\" + "
                                       "win32.getClipboardFormatName(win32.CF_TEXT) + \"' '\" + "
                                       "win32.getClipboardFormatName(0x7777) + \"'\""));
    EXPECT_EQ("true false", app("win32.isClipboardFormatAvailable(1) + ' ' + "
                                "win32.isClipboardFormatAvailable(13)"));
    // The data handle locks for its address; the last unlock answers false.
    EXPECT_EQ(std::to_string(std::uintptr_t(text)), app("String(win32.getClipboardData(1))"));
    EXPECT_EQ("true false false", app("var h = win32.getClipboardData(1);"
                                      "(win32.globalLock(h) === h) + ' ' + win32.globalUnlock(h) + ' ' +"
                                      "win32.globalUnlock(h)"));
    EXPECT_EQ("0 0", app("win32.getClipboardData(13) + ' ' + win32.globalLock(12345)"));
    EXPECT_EQ("true false", app("win32.closeClipboard() + ' ' + win32.closeClipboard()"));
    EXPECT_EQ("0", app("String(win32.enumClipboardFormats(0))")) << "closed";
}

TEST_F(Win32ClipboardTest, TheOwnerIsTheWindowThatEmptiedIt)
{
    HWND window = makeWindow(u"owner");
    app("var w = " + text(window) + ";");
    EXPECT_EQ("0", app("String(win32.getClipboardOwner())"));
    EXPECT_EQ(text(window), app("win32.openClipboard(w); win32.emptyClipboard(); win32.closeClipboard();"
                                "String(win32.getClipboardOwner())"));
}

TEST_F(Win32ClipboardTest, ABitmapMovesToTheClipboard)
{
    vusa::Gdi::Bitmap *native = bitmap("bmp");
    HANDLE             handle = native->get();
    ASSERT_NE(nullptr, handle);
    const int live = wingdi::ObjectTestHook::liveCount();
    EXPECT_EQ("unsupported format", thrown("win32.setClipboardData(win32.CF_DIB, bmp)"));
    EXPECT_EQ("expected bitmap", thrown("win32.setClipboardData(win32.CF_BITMAP, 5)"));
    EXPECT_EQ("expected bitmap", thrown("win32.setClipboardData(win32.CF_BITMAP, {})"));
    EXPECT_EQ("undefined 0", app("win32.openClipboard(0); win32.emptyClipboard();"
                                 "String(win32.setClipboardData(win32.CF_BITMAP, bmp)) + ' ' + bmp.handle()"));
    EXPECT_EQ(std::to_string(std::uintptr_t(handle)), app("String(win32.getClipboardData(2))"));
    app("bmp.dispose();");
    EXPECT_EQ(live, wingdi::ObjectTestHook::liveCount()) << "the clipboard owns the bitmap";
    EXPECT_EQ(OBJ_BITMAP, GetObjectType(handle));
    app("win32.emptyClipboard(); win32.closeClipboard();");
    EXPECT_EQ(live - 1, wingdi::ObjectTestHook::liveCount()) << "emptying deleted it";
}

TEST_F(Win32ClipboardTest, ARefusedBitmapStaysWithItsObject)
{
    vusa::Gdi::Bitmap *native = bitmap("bmp");
    HANDLE             handle = native->get();
    // Not opened: SetClipboardData refuses.
    EXPECT_EQ("undefined", app("String(win32.setClipboardData(win32.CF_BITMAP, bmp))"));
    EXPECT_EQ(handle, native->get());
    EXPECT_EQ(std::to_string(std::uintptr_t(handle)), app("String(bmp.handle())"));
    // A taken handle passes null: rendered later.
    native->takeHandle();
    EXPECT_EQ("undefined 0", app("win32.openClipboard(0); win32.emptyClipboard();"
                                 "String(win32.setClipboardData(win32.CF_BITMAP, bmp)) + ' ' + "
                                 "win32.getClipboardData(2)"));
    EXPECT_EQ("true", app("String(win32.isClipboardFormatAvailable(2))"));
    app("win32.closeClipboard();");
    DeleteObject(handle);
}

}  // close unnamed namespace
}  // namespace vusa_win32clipboard_test
