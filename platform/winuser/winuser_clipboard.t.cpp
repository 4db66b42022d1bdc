/*
 * Exercises the clipboard's open and close rules, its ownership of data, and its format names.
 * Freed blocks are seen through the count of live global blocks, and freed bitmaps through a
 * release function that records them. Rules between threads are tried from short-lived threads
 * that are joined at once, so the steps run in a fixed order.
 */
#include <winuser_clipboard.h>

#include <winuser_atom.h>
#include <winuser_window.h>

#include <winbase_global.h>
#include <winbase_lasterror.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// The clipboard is shared by the whole process, so it is reset on both sides of each test; a test
// that stops early cannot leave it open for the next.
class ClipboardTest : public ::testing::Test {
  protected:
    void SetUp() override { winuser::ClipboardTestHook::reset(); }
    void TearDown() override { winuser::ClipboardTestHook::reset(); }

    // A block passes to the clipboard once it is set, so the tests do not free it themselves.
    static HGLOBAL block(std::size_t size)
    {
        HGLOBAL b = GlobalAlloc(GMEM_MOVEABLE, size);
        EXPECT_NE(nullptr, b);
        return b;
    }
};

TEST_F(ClipboardTest, DataNeedsTheClipboardOpenAndPassesToIt)
{
    EXPECT_EQ(nullptr, SetClipboardData(CF_TEXT, nullptr));
    EXPECT_EQ(ERROR_CLIPBOARD_NOT_OPEN, GetLastError());
    EXPECT_FALSE(CloseClipboard());
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_TRUE(OpenClipboard(nullptr)) << "again on the same thread";
    ASSERT_TRUE(EmptyClipboard());
    // Taken before the blocks are made, as the base for both later counts.
    const int live  = winbase::GlobalMemoryTestHook::liveCount();
    HGLOBAL   text  = block(4);
    HGLOBAL   other = block(8);
    EXPECT_EQ(text, SetClipboardData(CF_TEXT, text));
    EXPECT_EQ(other, SetClipboardData(CF_UNICODETEXT, other));
    EXPECT_EQ(nullptr, SetClipboardData(CF_DIB, nullptr)) << "rendered later";
    EXPECT_EQ(text, GetClipboardData(CF_TEXT));
    EXPECT_EQ(nullptr, GetClipboardData(CF_TIFF));
    std::vector<UINT> formats;
    for (UINT f = EnumClipboardFormats(0); f; f = EnumClipboardFormats(f)) {
        formats.push_back(f);
    }
    // The order is the order of setting, not numeric: 1, 13, 8. The delayed format is listed too.
    EXPECT_EQ((std::vector<UINT>{CF_TEXT, CF_UNICODETEXT, CF_DIB}), formats);
    EXPECT_EQ(ERROR_SUCCESS, GetLastError());
    HGLOBAL replacement = block(2);
    SetClipboardData(CF_TEXT, replacement);
    // Three blocks were made and the first text was freed on replacement, which leaves two; the
    // delayed CF_DIB has none.
    EXPECT_EQ(live + 2, winbase::GlobalMemoryTestHook::liveCount()) << "the old text was freed";
    EXPECT_TRUE(CloseClipboard());
    // Asking for availability works on a closed clipboard, while reading the data below does not.
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_TIFF));
    EXPECT_EQ(nullptr, GetClipboardData(CF_TEXT)) << "closed";
    EXPECT_EQ(0u, EnumClipboardFormats(0));
    EXPECT_EQ(ERROR_CLIPBOARD_NOT_OPEN, GetLastError());
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_TRUE(EmptyClipboard());
    EXPECT_EQ(live, winbase::GlobalMemoryTestHook::liveCount()) << "emptying frees the blocks";
    EXPECT_TRUE(CloseClipboard());
}

TEST_F(ClipboardTest, OneThreadAtATimeAndTheEmptierOwnsIt)
{
    WNDCLASSW wc{};
    wc.lpfnWndProc   = &DefWindowProcW;
    wc.lpszClassName = u"ClipboardTestOwner";
    RegisterClassW(&wc);
    HWND window = CreateWindowExW(0, u"ClipboardTestOwner", u"", 0, 0, 0, 10, 10, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_TRUE(OpenClipboard(window));
    // Opening with a window does not make it the owner; emptying does.
    EXPECT_EQ(nullptr, GetClipboardOwner());
    EXPECT_TRUE(EmptyClipboard());
    EXPECT_EQ(window, GetClipboardOwner());
    // The last error is per thread, so it has to be read inside the thread that failed.
    std::thread([] {
        EXPECT_FALSE(OpenClipboard(nullptr));
        EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
        EXPECT_FALSE(EmptyClipboard());
        EXPECT_EQ(ERROR_CLIPBOARD_NOT_OPEN, GetLastError());
    }).join();
    EXPECT_TRUE(CloseClipboard());
    std::thread([] {
        EXPECT_TRUE(OpenClipboard(nullptr));
        EXPECT_TRUE(CloseClipboard());
    }).join();
    DestroyWindow(window);
    // The handle no longer names a window, so the open is refused before the clipboard's state is
    // looked at.
    EXPECT_FALSE(OpenClipboard(window));
    EXPECT_EQ(ERROR_INVALID_WINDOW_HANDLE, GetLastError());
}

// At file level because install takes a plain function pointer, so the lambda cannot capture a
// local list.
std::vector<HANDLE> s_releasedBitmaps;

TEST_F(ClipboardTest, BitmapsGoToTheInstalledRelease)
{
    winuser::ClipboardFunctions::install([](HANDLE bitmap) { s_releasedBitmaps.push_back(bitmap); });
    s_releasedBitmaps.clear();
    // The handle is only a number: CF_BITMAP data goes to the recording function and not to
    // GlobalFree, so nothing looks behind it.
    HANDLE bitmap = reinterpret_cast<HANDLE>(0x20000040);
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    EXPECT_EQ(bitmap, SetClipboardData(CF_BITMAP, bitmap));
    EXPECT_TRUE(s_releasedBitmaps.empty());
    EmptyClipboard();
    EXPECT_EQ(std::vector<HANDLE>{bitmap}, s_releasedBitmaps);
    CloseClipboard();
    // The recording function is removed so that later tests do not call it.
    winuser::ClipboardFunctions::install(nullptr);
}

TEST_F(ClipboardTest, RegisteredFormatsHaveTheirNames)
{
    const UINT png = RegisterClipboardFormatA("png");
    EXPECT_LE(0xC000u, png);
    EXPECT_EQ(png, RegisterClipboardFormatW(u"PNG"));
    WCHAR name[8];
    EXPECT_EQ(3, GetClipboardFormatNameW(png, name, 8));
    EXPECT_EQ(std::u16string(u"png"), std::u16string(name));
    EXPECT_EQ(2, GetClipboardFormatNameW(png, name, 3));
    EXPECT_EQ(std::u16string(u"pn"), std::u16string(name));
    // Predefined formats lie below 0xC000 and have no entry in the name table.
    EXPECT_EQ(0, GetClipboardFormatNameW(CF_TEXT, name, 8));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    // Seven units: four letters, a space and a surrogate pair. A buffer of 8 takes them all; one
    // of 7 has room for six, which would cut the pair, so five are copied.
    const UINT wide = RegisterClipboardFormatW(u"caf\u00e9 \U0001F600");
    EXPECT_EQ(7, GetClipboardFormatNameW(wide, name, 8));
    EXPECT_EQ(5, GetClipboardFormatNameW(wide, name, 7)) << "the pair is not split";
    EXPECT_EQ(0u, RegisterClipboardFormatW(u""));
}

}  // close unnamed namespace
