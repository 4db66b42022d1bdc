#include <vusu_gdiutil.h>

#include <wingdi_dc.h>
#include <wingdi_icon.h>
#include <wingdi_object.h>

#include <winuser_window.h>

#include <winbase_lasterror.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::u16string wide(const std::string &text)
{
    return std::u16string(text.begin(), text.end());
}

std::string tempPath(const std::string &name)
{
    return ::testing::TempDir() + "vusu_gdiutil_" + std::to_string(::getpid()) + "_" + name;
}

std::vector<unsigned char> readFile(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(file), {});
}

unsigned read16(const std::vector<unsigned char> &b, std::size_t at)
{
    return unsigned(b[at]) | (unsigned(b[at + 1]) << 8);
}

unsigned read32(const std::vector<unsigned char> &b, std::size_t at)
{
    return read16(b, at) | (read16(b, at + 2) << 16);
}

// The colour (ARGB as stored) of pixel (x, y) from the top of a size x size
// test icon, and whether its mask bit is set.
std::uint32_t patternColour(int x, int y)
{
    return 0xFF000000u | (std::uint32_t(x * 5) << 16) | (std::uint32_t(y * 5) << 8)
           | std::uint32_t((x + y) & 0xFF);
}

bool patternMask(int x, int y)
{
    return (x + 2 * y) % 7 == 0;
}

// A one-image 32-bit .ico file of the pattern, written byte by byte as the
// format lays it out.
void writeIcon(const std::string &path, int size)
{
    const int                  maskStride = ((size + 31) / 32) * 4;
    std::vector<unsigned char> bytes;
    const auto put16 = [&](unsigned v) {
        bytes.push_back((unsigned char)(v));
        bytes.push_back((unsigned char)(v >> 8));
    };
    const auto put32 = [&](std::uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    const std::uint32_t colour = std::uint32_t(size * size * 4);
    const std::uint32_t mask   = std::uint32_t(maskStride * size);
    put16(0), put16(1), put16(1);
    bytes.push_back((unsigned char)size), bytes.push_back((unsigned char)size);
    bytes.push_back(0), bytes.push_back(0);
    put16(1), put16(32), put32(40 + colour + mask), put32(22);
    put32(40), put32(std::uint32_t(size)), put32(std::uint32_t(2 * size)), put16(1), put16(32);
    put32(0), put32(colour + mask), put32(0), put32(0), put32(0), put32(0);
    for (int y = size - 1; y >= 0; --y) {
        for (int x = 0; x < size; ++x) {
            put32(patternColour(x, y));
        }
    }
    for (int y = size - 1; y >= 0; --y) {
        std::vector<unsigned char> row(std::size_t(maskStride), 0);
        for (int x = 0; x < size; ++x) {
            if (patternMask(x, y)) {
                row[std::size_t(x / 8)] |= (unsigned char)(0x80 >> (x % 8));
            }
        }
        bytes.insert(bytes.end(), row.begin(), row.end());
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                std::streamsize(bytes.size()));
}

// The icon's colour pixels (top-down, as stored) and mask bits.
void pixelsOf(HICON icon, std::vector<std::uint32_t> *colour, std::vector<bool> *mask)
{
    vusu::GdiUtil::IconInfo parts;
    ASSERT_EQ(0, vusu::GdiUtil::getIconInfo(&parts, icon));
    BITMAP info;
    ASSERT_NE(0, GetObjectW(parts.color.get(), sizeof info, &info));
    const int  size = info.bmWidth;
    BITMAPINFO header{};
    header.bmiHeader = BITMAPINFOHEADER{40, size, -size, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    colour->assign(std::size_t(size * size), 0);
    ASSERT_EQ(size, GetDIBits(nullptr, parts.color.get(), 0, UINT(size), colour->data(), &header,
                              DIB_RGB_COLORS));
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD          colours[2];
    } maskHeader{};
    maskHeader.header = BITMAPINFOHEADER{40, size, -size, 1, 1, BI_RGB, 0, 0, 0, 0, 0};
    const int                  stride = ((size + 31) / 32) * 4;
    std::vector<unsigned char> bits(std::size_t(stride * size));
    ASSERT_EQ(size, GetDIBits(nullptr, parts.mask.get(), 0, UINT(size), bits.data(),
                              reinterpret_cast<BITMAPINFO *>(&maskHeader), DIB_RGB_COLORS));
    mask->clear();
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            mask->push_back((bits[std::size_t(y * stride + x / 8)] >> (7 - x % 8)) & 1);
        }
    }
}

TEST(GdiUtilTest, IconFileIsWrittenAsTheFormatSaysAndLoadsBackPixelForPixel)
{
    const std::string source = tempPath("source.ico");
    const std::string copy   = tempPath("copy.ico");
    writeIcon(source, 48);
    const int objects = wingdi::ObjectTestHook::liveCount();
    const int dcs     = wingdi::DcTestHook::liveCount();
    {
        vusu::GdiUtil::ManagedIcon icon = vusu::GdiUtil::loadIconFromFile(wide(source).c_str());
        ASSERT_TRUE(icon);
        ASSERT_EQ(0, vusu::GdiUtil::saveIconToFile(icon.get(), copy));

        const std::vector<unsigned char> bytes = readFile(copy);
        ASSERT_EQ(6u + 16 + 40 + 48 * 48 * 4 + 8 * 48, bytes.size());
        EXPECT_EQ(0u, read16(bytes, 0));
        EXPECT_EQ(1u, read16(bytes, 2));
        EXPECT_EQ(1u, read16(bytes, 4));
        EXPECT_EQ(48u, bytes[6]) << "width";
        EXPECT_EQ(48u, bytes[7]) << "height";
        EXPECT_EQ(0u, bytes[8]) << "colour count";
        EXPECT_EQ(0u, read16(bytes, 10)) << "planes";
        EXPECT_EQ(32u, read16(bytes, 12)) << "bit count";
        EXPECT_EQ(48u * 48 * 4 + 8 * 48 + 40, read32(bytes, 14));
        EXPECT_EQ(22u, read32(bytes, 18)) << "image offset";
        EXPECT_EQ(40u, read32(bytes, 22));
        EXPECT_EQ(48u, read32(bytes, 26));
        EXPECT_EQ(96u, read32(bytes, 30)) << "the header height is doubled";
        EXPECT_EQ(32u, read16(bytes, 36));
        EXPECT_EQ(0u, read32(bytes, 38)) << "no compression";
        EXPECT_EQ(48u * 48 * 4 + 8 * 48, read32(bytes, 42));

        std::vector<std::uint32_t> originalColour, copiedColour;
        std::vector<bool>          originalMask, copiedMask;
        pixelsOf(icon.get(), &originalColour, &originalMask);
        vusu::GdiUtil::ManagedIcon back = vusu::GdiUtil::loadIconFromFile(wide(copy).c_str());
        ASSERT_TRUE(back);
        pixelsOf(back.get(), &copiedColour, &copiedMask);
        EXPECT_EQ(originalColour, copiedColour);
        EXPECT_EQ(originalMask, copiedMask);
        EXPECT_EQ(patternColour(5, 0), copiedColour[5]) << "row 0 is the top row";
        EXPECT_EQ(patternMask(3, 2), bool(copiedMask[2 * 48 + 3]));
    }
    EXPECT_EQ(objects, wingdi::ObjectTestHook::liveCount()) << "both bitmaps were deleted";
    EXPECT_EQ(dcs, wingdi::DcTestHook::liveCount()) << "the screen DC was released";
    EXPECT_EQ(0, wingdi::IconTestHook::liveCount());
    std::remove(source.c_str());
    std::remove(copy.c_str());
}

TEST(GdiUtilTest, IconFunctionsReportFailuresWithOne)
{
    const std::string source = tempPath("fail.ico");
    writeIcon(source, 16);
    vusu::GdiUtil::ManagedIcon icon = vusu::GdiUtil::loadIconFromFile(wide(source).c_str());
    ASSERT_TRUE(icon);
    const int objects = wingdi::ObjectTestHook::liveCount();
    EXPECT_EQ(1, vusu::GdiUtil::saveIconToFile(nullptr, tempPath("none.ico")));
    EXPECT_EQ(1, vusu::GdiUtil::saveIconToFile(icon.get(), "/nonexistent-dir/x.ico"));
    EXPECT_EQ(1, vusu::GdiUtil::saveIconToFile(reinterpret_cast<HICON>(std::uintptr_t(0x44)),
                                               tempPath("stale.ico")));
    EXPECT_EQ(6u, readFile(tempPath("stale.ico")).size()) << "a partly written file is left";
    EXPECT_EQ(objects, wingdi::ObjectTestHook::liveCount());

    vusu::GdiUtil::IconInfo parts;
    parts.isIcon = false;
    EXPECT_EQ(1, vusu::GdiUtil::getIconInfo(&parts, nullptr));
    EXPECT_FALSE(parts.isIcon) << "unchanged";
    ASSERT_EQ(0, vusu::GdiUtil::getIconInfo(&parts, icon.get()));
    EXPECT_TRUE(parts.isIcon);
    HBITMAP firstMask = parts.mask.get();
    ASSERT_EQ(0, vusu::GdiUtil::getIconInfo(&parts, icon.get()));
    EXPECT_EQ(0u, GetObjectType(firstMask)) << "the bitmaps held before are deleted";
    EXPECT_EQ(unsigned(OBJ_BITMAP), GetObjectType(parts.color.get()));

    EXPECT_FALSE(vusu::GdiUtil::loadIconFromFile(u"/nonexistent-dir/x.ico"));
    std::remove(source.c_str());
    std::remove(tempPath("stale.ico").c_str());
}

TEST(GdiUtilTest, EachFactoryReleasesThroughItsOwnCall)
{
    const int dcs     = wingdi::DcTestHook::liveCount();
    const int objects = wingdi::ObjectTestHook::liveCount();
    {
        vusu::GdiUtil::ManagedDC screen = vusu::GdiUtil::getDC(nullptr);
        ASSERT_TRUE(screen);
        vusu::GdiUtil::ManagedDC memory = vusu::GdiUtil::createCompatibleDC(screen.get());
        vusu::GdiUtil::ManagedDC plain  = vusu::GdiUtil::createCompatibleDC();
        vusu::GdiUtil::ManagedDC display = vusu::GdiUtil::createDC(u"DISPLAY", nullptr, nullptr);
        EXPECT_FALSE(vusu::GdiUtil::createDC(u"NOSUCH", nullptr, nullptr));
        vusu::GdiUtil::ManagedBitmap bitmap =
            vusu::GdiUtil::createCompatibleBitmap(screen.get(), 20, 10);
        BITMAPINFO info{};
        info.bmiHeader = BITMAPINFOHEADER{40, 8, 8, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
        void *bits     = nullptr;
        vusu::GdiUtil::ManagedBitmap dib = vusu::GdiUtil::createDIBSection(&info, &bits);
        EXPECT_NE(nullptr, bits);
        vusu::GdiUtil::ManagedRegion region = vusu::GdiUtil::createRectRgn(RECT{0, 0, 5, 5});
        EXPECT_EQ(dcs + 4, wingdi::DcTestHook::liveCount());
        EXPECT_EQ(objects + 3, wingdi::ObjectTestHook::liveCount());

        {
            vusu::GdiUtil::ManagedObject previous =
                vusu::GdiUtil::selectObject(memory.get(), bitmap.get());
            EXPECT_EQ(unsigned(OBJ_BITMAP), GetObjectType(previous.get()));
        }
        EXPECT_EQ(bitmap.get(), SelectObject(memory.get(), wingdi::defaultBitmap()))
            << "the previous object was not released";
        EXPECT_EQ(10, vusu::GdiUtil::objectType(memory.get()));
        EXPECT_EQ(7, vusu::GdiUtil::objectType(bitmap.get()));
        EXPECT_EQ(8, vusu::GdiUtil::objectType(region.get()));
        EXPECT_EQ(3, vusu::GdiUtil::objectType(screen.get()));
    }
    EXPECT_EQ(dcs, wingdi::DcTestHook::liveCount());
    EXPECT_EQ(objects, wingdi::ObjectTestHook::liveCount());

    HDC gone = CreateCompatibleDC(nullptr);
    DeleteDC(gone);
    EXPECT_EQ(9, vusu::GdiUtil::objectType(gone)) << "a destroyed handle";
    EXPECT_EQ(9, vusu::GdiUtil::objectType(nullptr));
}

TEST(GdiUtilTest, WindowDcIsReleasedWithItsWindow)
{
    WNDCLASSW wc     = {};
    wc.lpfnWndProc   = &DefWindowProcW;
    wc.lpszClassName = u"vusu-gdi-test";
    RegisterClassW(&wc);
    HWND window = CreateWindowExW(0, u"vusu-gdi-test", u"", WS_VISIBLE, 0, 0, 50, 40, nullptr,
                                  nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, window) << GetLastError();
    const int dcs = wingdi::DcTestHook::liveCount();
    {
        vusu::GdiUtil::ManagedDC dc = vusu::GdiUtil::getDC(window);
        ASSERT_TRUE(dc);
        EXPECT_EQ(0, ReleaseDC(nullptr, dc.get())) << "the screen cannot release a window's DC";
    }
    EXPECT_EQ(dcs, wingdi::DcTestHook::liveCount());
    DestroyWindow(window);
}

TEST(GdiUtilTest, LoadImageDeletesByTypeAndNeverASharedImage)
{
    const int objects = wingdi::ObjectTestHook::liveCount();
    HANDLE    shared;
    {
        vusu::GdiUtil::ManagedObject bitmap = vusu::GdiUtil::loadImage(
            nullptr, MAKEINTRESOURCEW(OBM_CLOSE), IMAGE_BITMAP, 0, 0, LR_SHARED);
        ASSERT_TRUE(bitmap);
        shared = bitmap.get();
    }
    EXPECT_EQ(unsigned(OBJ_BITMAP), GetObjectType(shared)) << "a shared image stays";
    DeleteObject(shared);
    EXPECT_EQ(objects, wingdi::ObjectTestHook::liveCount());

    {
        vusu::GdiUtil::ManagedObject bitmap = vusu::GdiUtil::loadImage(
            nullptr, MAKEINTRESOURCEW(OBM_CLOSE), IMAGE_BITMAP, 0, 0, 0);
        vusu::GdiUtil::ManagedObject icon = vusu::GdiUtil::loadImage(
            nullptr, MAKEINTRESOURCEW(IDI_APPLICATION_ID), IMAGE_ICON, 0, 0, 0);
        vusu::GdiUtil::ManagedObject cursor = vusu::GdiUtil::loadImage(
            nullptr, MAKEINTRESOURCEW(IDI_APPLICATION_ID), IMAGE_CURSOR, 0, 0, 0);
        ASSERT_TRUE(bitmap && icon && cursor);
        EXPECT_EQ(2, wingdi::IconTestHook::liveCount());
        EXPECT_EQ(objects + 1, wingdi::ObjectTestHook::liveCount());
    }
    EXPECT_EQ(objects, wingdi::ObjectTestHook::liveCount());
    EXPECT_EQ(0, wingdi::IconTestHook::liveCount());
}

TEST(GdiUtilTest, MetafilesAreRecordedClosedAndRebuiltFromTheirBytes)
{
    const int objects = wingdi::ObjectTestHook::liveCount();
    const int dcs     = wingdi::DcTestHook::liveCount();
    std::vector<unsigned char> bytes;
    {
        const RECT               bounds    = {0, 0, 100, 50};
        vusu::GdiUtil::ManagedDC recording = vusu::GdiUtil::createEnhMetaFile(nullptr, &bounds);
        ASSERT_TRUE(recording);
        EXPECT_EQ(12, vusu::GdiUtil::objectType(recording.get()));
        HDC dc = recording.release().first;
        vusu::GdiUtil::ManagedMetafile metafile = vusu::GdiUtil::closeEnhMetaFile(dc);
        ASSERT_TRUE(metafile);
        EXPECT_EQ(13, vusu::GdiUtil::objectType(metafile.get()));
        bytes.resize(GetEnhMetaFileBits(metafile.get(), 0, nullptr));
        GetEnhMetaFileBits(metafile.get(), UINT(bytes.size()), bytes.data());
    }
    {
        vusu::GdiUtil::ManagedDC recording = vusu::GdiUtil::createEnhMetaFile(nullptr, nullptr);
        EXPECT_TRUE(recording) << "its deleter closes it and deletes the metafile";
    }
    EXPECT_EQ(objects, wingdi::ObjectTestHook::liveCount());
    EXPECT_EQ(dcs, wingdi::DcTestHook::liveCount());
    {
        vusu::GdiUtil::ManagedMetafile rebuilt = vusu::GdiUtil::setEnhMetaFileBits(bytes);
        EXPECT_TRUE(rebuilt);
        std::vector<unsigned char> broken = bytes;
        broken[40]                        = 'X';  // the signature
        EXPECT_FALSE(vusu::GdiUtil::setEnhMetaFileBits(broken));
        EXPECT_FALSE(vusu::GdiUtil::setEnhMetaFileBits(
            std::vector<unsigned char>(bytes.begin(), bytes.begin() + 60)));
    }
    EXPECT_EQ(objects, wingdi::ObjectTestHook::liveCount());
}

}  // close unnamed namespace
