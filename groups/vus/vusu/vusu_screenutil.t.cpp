/*
 * Runs capture and file writing against a small window whose pixels encode their own coordinates,
 * so that a wrong origin, row order or channel order shows up in the bytes. The fixture records
 * the live DC and object counts before each test and compares against them afterwards to find
 * leaked handles. Failures come from bad arguments or from a hook armed just before the call under
 * test, and each must yield -1, one log record and no output.
 */
#include <vusu_screenutil.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_testobserver.h>

#include <wingdi_dc.h>
#include <wingdi_failure.h>
#include <wingdi_object.h>
#include <wingdi_surface.h>

#include <winuser_window.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

kivl_LoggerManagerConfiguration passEverything()
{
    kivl_LoggerManagerConfiguration c;
    c.setDefaultThresholdLevels(0, 255, 0, 0);
    return c;
}

// Copies in host byte order, so the comparisons with the little-endian file hold on a
// little-endian host. The caller must have checked the size first, as nothing here tests `at`
// against the length.
std::uint32_t read32(const std::string &bytes, std::size_t at)
{
    std::uint32_t value;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

std::uint16_t read16(const std::string &bytes, std::size_t at)
{
    std::uint16_t value;
    std::memcpy(&value, bytes.data() + at, 2);
    return value;
}

class ScreenUtilTest : public ::testing::Test {
  protected:
    // Declared before the manager, which is built with its address, and therefore also destroyed
    // after it.
    kivl_TestObserver  d_observer;
    kivl_LoggerManager d_manager{&d_observer, passEverything()};
    // Baselines rather than zero, since handles made elsewhere in the process may be alive when a
    // test starts.
    int                d_dcs     = wingdi::DcTestHook::liveCount();
    int                d_objects = wingdi::ObjectTestHook::liveCount();
    HWND               d_window  = nullptr;

    void SetUp() override
    {
        WNDCLASSW wc     = {};
        wc.lpfnWndProc   = &DefWindowProcW;
        wc.lpszClassName = u"vusu-screen-test";
        // The result is not checked: nothing here unregisters the class, so from the second test
        // in a process the name is already taken. The check on the window handle below is the one
        // that counts.
        RegisterClassW(&wc);
        d_window = CreateWindowExW(0, u"vusu-screen-test", u"", WS_VISIBLE, 0, 0, 50, 40, nullptr,
                                   nullptr, nullptr, nullptr);
        ASSERT_NE(nullptr, d_window);
        wingdi::Surface *surface = wingdi::windowSurface(d_window);
        for (int y = 0; y < surface->height(); ++y) {
            for (int x = 0; x < surface->width(); ++x) {
                // Red holds x, green holds y and blue is fixed. At 50 x 40 neither coordinate
                // wraps in a byte, so each pixel value names exactly one position.
                surface->setPixel(x, y, RGB(BYTE(x), BYTE(y), 7));
            }
        }
    }

    void TearDown() override
    {
        DestroyWindow(d_window);
        // The hook's state is shared by the whole process, so it is reset here to keep an armed
        // failure out of the next test.
        wingdi::FailureTestHook::reset();
    }

    // The one record logged: at ERROR under the utility's category.
    void expectOnlyRecord(const std::string &message, const std::string &name)
    {
        const std::vector<kivl_TestObserver::Publication> records = d_observer.publications();
        // A wrong count returns from this helper before the clear at its end, so the old records
        // stay and later cases of a table fail as well. Look at the first failing case.
        ASSERT_EQ(1u, records.size()) << name;
        EXPECT_EQ(message, records[0].message) << name;
        EXPECT_EQ("VUSU.SCREENUTIL", records[0].category) << name;
        EXPECT_EQ(64, records[0].severity) << name;
        d_observer.clear();
    }

    void expectEverythingReleased(const std::string &name)
    {
        EXPECT_EQ(d_dcs, wingdi::DcTestHook::liveCount()) << name;
        EXPECT_EQ(d_objects, wingdi::ObjectTestHook::liveCount()) << name;
    }
};

TEST_F(ScreenUtilTest, ACaptureIsWrittenAsABmpFileBottomRowFirst)
{
    vusu::GdiUtil::ManagedBitmap bitmap;
    // Unequal sides and an origin away from zero, so that swapped axes or an ignored offset cannot
    // pass. The right and bottom edges are exclusive: x runs 10 to 12 and y 20 to 21.
    ASSERT_EQ(0, vusu::ScreenUtil::captureWindowArea(&bitmap, d_window, 10, 20, 13, 22));
    ASSERT_TRUE(bitmap);
    std::stringbuf file;
    ASSERT_EQ(0, vusu::ScreenUtil::writeBitmapFile(std::move(bitmap), &file));
    const std::string bytes = file.str();

    ASSERT_EQ(78u, bytes.size());
    EXPECT_EQ("BM", bytes.substr(0, 2));
    EXPECT_EQ(78u, read32(bytes, 2));
    EXPECT_EQ(0u, read32(bytes, 6)) << "reserved";
    EXPECT_EQ(54u, read32(bytes, 10));
    EXPECT_EQ(40u, read32(bytes, 14));
    EXPECT_EQ(3u, read32(bytes, 18));
    EXPECT_EQ(2u, read32(bytes, 22));
    EXPECT_EQ(1u, read16(bytes, 26));
    EXPECT_EQ(32u, read16(bytes, 28));
    // The six remaining words of the info header, at offsets 30 to 50.
    for (std::size_t at = 30; at < 54; at += 4) {
        EXPECT_EQ(0u, read32(bytes, at)) << "offset " << at;
    }
    // Blue, green, red: the bottom row (y 21) first, then y 20.
    const int rows[] = {21, 20};
    for (int r = 0; r < 2; ++r) {
        for (int column = 0; column < 3; ++column) {
            // A row takes 12 bytes. The last pixel, r = 1 and column = 2, starts at 54 + 12 + 8 =
            // 74 and holds blue 7, green 20, red 12. The fourth byte of a pixel is left unchecked.
            const std::size_t at = 54 + std::size_t(r * 12 + column * 4);
            EXPECT_EQ(7, int(std::uint8_t(bytes[at]))) << r << "," << column;
            EXPECT_EQ(rows[r], int(std::uint8_t(bytes[at + 1]))) << r << "," << column;
            EXPECT_EQ(10 + column, int(std::uint8_t(bytes[at + 2]))) << r << "," << column;
        }
    }
    EXPECT_TRUE(d_observer.publications().empty());
    expectEverythingReleased("capture and file");
}

TEST_F(ScreenUtilTest, HandleZeroCapturesTheScreen)
{
    // Three different channel values, so any swap is visible; all lie below 128 and compare
    // correctly even where `char` is signed.
    wingdi::screenSurface()->setPixel(30, 40, RGB(9, 8, 6));
    vusu::GdiUtil::ManagedBitmap bitmap;
    ASSERT_EQ(0, vusu::ScreenUtil::captureWindowArea(&bitmap, nullptr, 30, 40, 31, 41));
    std::stringbuf file;
    ASSERT_EQ(0, vusu::ScreenUtil::writeBitmapFile(std::move(bitmap), &file));
    const std::string bytes = file.str();
    ASSERT_EQ(58u, bytes.size());
    EXPECT_EQ(6, bytes[54]);
    EXPECT_EQ(8, bytes[55]);
    EXPECT_EQ(9, bytes[56]);
    expectEverythingReleased("screen");
}

TEST_F(ScreenUtilTest, EachCaptureFailureLogsItsStepAndReleasesEverything)
{
    struct Case {
        const char  *name;
        HWND         window;
        std::int32_t left, top, right, bottom;
        bool         failMemoryDc;
        bool         failCopy;
        const char  *message;
    };
    // Must not be null, because a null handle selects the screen instead of failing.
    HWND       gone = reinterpret_cast<HWND>(std::uintptr_t(0x7FFFFFF0));
    // The size cases each reach a different limit. "reversed" is -4 by -4, whose product is a
    // positive 16. The whole range gives sides of 4294967295, which 32-bit subtraction could not
    // hold. 20000 x 20000 needs 1600000000 bytes, which still fits a signed 32-bit integer, so
    // only the cap refuses it.
    const Case cases[] = {
        {"no memory DC", d_window, 0, 0, 3, 2, true, false, "Failed to create memory device context"},
        {"unknown window", gone, 0, 0, 3, 2, false, false, "Failed to get window device context"},
        {"empty", d_window, 5, 5, 5, 9, false, false, "Failed to create a memory device bitmap"},
        {"reversed", d_window, 9, 9, 5, 5, false, false, "Failed to create a memory device bitmap"},
        {"whole 32-bit range", d_window, INT_MIN, INT_MIN, INT_MAX, INT_MAX, false, false,
         "Failed to create a memory device bitmap"},
        {"above the cap", d_window, 0, 0, 20000, 20000, false, false,
         "Failed to create a memory device bitmap"},
        {"copy refused", d_window, 0, 0, 3, 2, false, true,
         "Failed to copy bits into memory device context"},
    };
    for (const Case &c : cases) {
        if (c.failMemoryDc) {
            wingdi::FailureTestHook::failNext(wingdi::GdiCall::e_CREATE_COMPATIBLE_DC);
        }
        if (c.failCopy) {
            wingdi::FailureTestHook::failNext(wingdi::GdiCall::e_BIT_BLT);
        }
        vusu::GdiUtil::ManagedBitmap bitmap;
        EXPECT_EQ(-1, vusu::ScreenUtil::captureWindowArea(&bitmap, c.window, c.left, c.top,
                                                          c.right, c.bottom))
            << c.name;
        // Being empty, the bitmap holds no object that could upset the release count taken while
        // it is still in scope.
        EXPECT_FALSE(bitmap) << c.name;
        expectOnlyRecord(c.message, c.name);
        expectEverythingReleased(c.name);
    }
}

TEST_F(ScreenUtilTest, EachFileFailureLogsItsStepWritesNothingAndReleasesTheBitmap)
{
    struct Case {
        const char      *name;
        bool             font;
        // Read only when `fail` is set; the value in the font case is a filler.
        wingdi::GdiCall  failure;
        bool             fail;
        const char      *message;
    };
    const Case cases[] = {
        {"not a bitmap", true, wingdi::GdiCall::e_BIT_BLT, false, "Failed to find bitmap object"},
        {"no memory DC", false, wingdi::GdiCall::e_CREATE_COMPATIBLE_DC, true,
         "Failed to create memory device context"},
        {"no bits", false, wingdi::GdiCall::e_GET_DIBITS, true, "Failed to get bitmap bits"},
    };
    for (const Case &c : cases) {
        vusu::GdiUtil::ManagedBitmap bitmap;
        if (c.font) {
            LOGFONTW font{};
            // A font handle dressed as a bitmap, with a deleter that really deletes it, so the
            // count of live objects also proves that the writer releases a handle it could not
            // use.
            bitmap = vusu::GdiUtil::ManagedBitmap(
                reinterpret_cast<winbase_Bitmap *>(CreateFontIndirectW(&font)), nullptr,
                [](void *object, void *) { DeleteObject(object); });
        }
        else {
            ASSERT_EQ(0, vusu::ScreenUtil::captureWindowArea(&bitmap, d_window, 0, 0, 4, 4));
        }
        // Armed only after the capture above, which creates a memory DC itself and would otherwise
        // use up the failure meant for the writer.
        if (c.fail) {
            wingdi::FailureTestHook::failNext(c.failure);
        }
        std::stringbuf file;
        EXPECT_EQ(-1, vusu::ScreenUtil::writeBitmapFile(std::move(bitmap), &file)) << c.name;
        EXPECT_EQ("", file.str()) << c.name;
        expectOnlyRecord(c.message, c.name);
        expectEverythingReleased(c.name);
    }
}

}  // close unnamed namespace
