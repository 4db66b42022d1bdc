/*
 * Exercises the wingdi object calls through their Win32 names: handle types, descriptions and
 * deletion, DIB sections and format conversion, the pixels of drawn text, and the limits on sizes
 * and line counts. The tests share no fixture; each makes its own objects and deletes them again.
 * Pixels are checked by letting `GetDIBits` convert a bitmap into a top-down 32-bit buffer, where
 * the pixel at x, y is element y * width + x.
 */
#include <wingdi_object.h>

#include <wingdi_dc.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(ObjectTest, TypesDescriptionsAndDeletion)
{
    // Taken before the first object is made and compared again at the end, so a handle left alive
    // in between shows up as a different count.
    const int objects = wingdi::ObjectTestHook::liveCount();
    HBITMAP   bitmap  = CreateCompatibleBitmap(nullptr, 20, 10);
    HRGN      region  = CreateRectRgn(5, 5, 1, 1);
    LOGFONTW  font{};
    font.lfHeight = -13;
    std::memcpy(font.lfFaceName, u"Arial", sizeof u"Arial");
    HFONT arial = CreateFontIndirectW(&font);
    HDC   memory = CreateCompatibleDC(nullptr);

    struct Case {
        const char *name;
        HGDIOBJ     handle;
        DWORD       type;
    };
    const Case cases[] = {
        {"bitmap", bitmap, OBJ_BITMAP},
        {"region", region, OBJ_REGION},
        {"font", arial, OBJ_FONT},
        {"memory DC", memory, OBJ_MEMDC},
        {"stock brush", GetStockObject(NULL_BRUSH), OBJ_BRUSH},
        {"stock font", GetStockObject(SYSTEM_FONT), OBJ_FONT},
        {"nothing", reinterpret_cast<HGDIOBJ>(std::uintptr_t(0x1234)), 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.type, GetObjectType(c.handle)) << c.name;
    }

    BITMAP info{};
    EXPECT_EQ(int(sizeof info), GetObjectW(bitmap, sizeof info, &info));
    EXPECT_EQ(20, info.bmWidth);
    EXPECT_EQ(10, info.bmHeight);
    EXPECT_EQ(32, info.bmBitsPixel);
    EXPECT_EQ(nullptr, info.bmBits) << "not a DIB section";
    LOGFONTW back{};
    EXPECT_EQ(int(sizeof back), GetObjectW(arial, sizeof back, &back));
    EXPECT_EQ(-13, back.lfHeight);
    EXPECT_EQ(0, GetObjectW(arial, 4, &back)) << "too small";

    EXPECT_NE(nullptr, SelectObject(memory, bitmap));
    // The refusal lasts while the DC holds the bitmap, so `DeleteDC` has to come before the loop
    // below, where the same deletion succeeds.
    EXPECT_FALSE(DeleteObject(bitmap)) << "selected into a DC";
    EXPECT_TRUE(DeleteObject(GetStockObject(NULL_BRUSH)));
    EXPECT_EQ(OBJ_BRUSH, GetObjectType(GetStockObject(NULL_BRUSH))) << "stock objects stay";
    EXPECT_TRUE(DeleteDC(memory));
    for (HGDIOBJ h : {HGDIOBJ(bitmap), HGDIOBJ(region), HGDIOBJ(arial)}) {
        EXPECT_TRUE(DeleteObject(h));
        EXPECT_EQ(0u, GetObjectType(h));
        EXPECT_FALSE(DeleteObject(h));
    }
    EXPECT_EQ(objects, wingdi::ObjectTestHook::liveCount());
}

TEST(ObjectTest, DibSectionsKeepTheirFormatAndGetDIBitsConverts)
{
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD          colours[2];
    } mono{};
    // Each row of 10 one-bit pixels is padded to 4 bytes, so two rows make the 8 bytes expected as
    // `biSizeImage` below.
    mono.header     = BITMAPINFOHEADER{40, 10, 2, 1, 1, BI_RGB, 0, 0, 0, 0, 0};
    mono.colours[1] = RGBQUAD{255, 255, 255, 0};
    void   *bits    = nullptr;
    HBITMAP mask    = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO *>(&mono),
                                       DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(nullptr, mask);
    ASSERT_NE(nullptr, bits);
    // Row 1 starts at byte 4, and 0x80 is the leftmost pixel of that byte, so just one pixel has
    // colour 1, white.
    static_cast<unsigned char *>(bits)[4] = 0x80;  // bottom-up: row 1 is the top row

    BITMAPINFO query{};
    // With no buffer and a zero `biBitCount`, `GetDIBits` describes the bitmap in the header
    // instead of copying lines.
    query.bmiHeader.biSize = 40;
    ASSERT_NE(0, GetDIBits(nullptr, mask, 0, 0, nullptr, &query, DIB_RGB_COLORS));
    EXPECT_EQ(1, query.bmiHeader.biBitCount);
    EXPECT_EQ(8u, query.bmiHeader.biSizeImage);

    BITMAPINFO wide{};
    wide.bmiHeader = BITMAPINFOHEADER{40, 10, -2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    // Filled with 7, so that a black pixel, 0, proves the call wrote it.
    std::vector<std::uint32_t> pixels(20, 7);
    EXPECT_EQ(2, GetDIBits(nullptr, mask, 0, 2, pixels.data(), &wide, DIB_RGB_COLORS));
    EXPECT_EQ(0xFFFFFFu, pixels[0]) << "top-left is white";
    EXPECT_EQ(0u, pixels[1]);
    EXPECT_EQ(0u, pixels[10]);

    BITMAPINFO odd{};
    odd.bmiHeader = BITMAPINFOHEADER{40, 10, 2, 1, 2, BI_RGB, 0, 0, 0, 0, 0};
    // `bits` still points into the first section here, so the null checked next shows that a
    // refused call resets it.
    EXPECT_EQ(nullptr, CreateDIBSection(nullptr, &odd, DIB_RGB_COLORS, &bits, nullptr, 0));
    EXPECT_EQ(nullptr, bits);
    EXPECT_EQ(0, GetDIBits(nullptr, mask, 0, 2, pixels.data(), &odd, DIB_RGB_COLORS));
    DeleteObject(mask);
}

TEST(ObjectTest, TextIsDrawnInBoxCellsOpaqueAndClipped)
{
    HDC     dc     = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, 40, 20);
    SelectObject(dc, bitmap);
    LOGFONTW font{};
    font.lfHeight = -10;
    HFONT face    = CreateFontIndirectW(&font);
    SelectObject(dc, face);
    EXPECT_EQ(RGB(255, 255, 255), SetBkColor(dc, RGB(0, 0, 255)));
    EXPECT_EQ(0u, SetTextColor(dc, RGB(255, 255, 0)));
    // The right edge is exclusive: columns 0 to 11 may be painted, and column 13 keeps the 0 of
    // the new bitmap.
    const RECT area = {0, 0, 12, 20};
    ASSERT_TRUE(ExtTextOutW(dc, 2, 1, ETO_OPAQUE | ETO_CLIPPED, &area, u"A B", 3, nullptr));

    BITMAPINFO header{};
    header.bmiHeader = BITMAPINFOHEADER{40, 40, -20, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    std::vector<std::uint32_t> pixels(800);
    // Win32 wants a bitmap selected out of its DC before `GetDIBits` reads it, so the default one
    // takes its place.
    SelectObject(dc, wingdi::defaultBitmap());
    ASSERT_EQ(20, GetDIBits(dc, bitmap, 0, 20, pixels.data(), &header, DIB_RGB_COLORS));
    // `RGB` keeps red in the low byte while a 32-bit DIB pixel keeps blue there, so RGB(0, 0, 255)
    // is read back as 0x0000FF. The mask drops the unused top byte.
    const auto at = [&](int x, int y) { return pixels[std::size_t(y * 40 + x)] & 0xFFFFFF; };
    EXPECT_EQ(0x0000FFu, at(0, 15)) << "the opaque rectangle (BGR bytes: blue)";
    EXPECT_EQ(0x0000FFu, at(2, 1)) << "the cell's edge";
    EXPECT_EQ(0xFFFF00u, at(3, 2)) << "'A' is inked in yellow";
    EXPECT_EQ(0x0000FFu, at(8, 4)) << "the blank";
    EXPECT_EQ(0u, at(13, 4)) << "'B' is clipped away";
    DeleteDC(dc);
    DeleteObject(bitmap);
    DeleteObject(face);
}

}  // close unnamed namespace

namespace {

TEST(ObjectTest, BitmapsLargerThanASurfaceMayBeAreRefused)
{
    // 2^40 pixels of 4 bytes are 2^42 bytes, which is 0 modulo 2^32: a size worked out in 32 bits
    // would look small enough.
    EXPECT_EQ(nullptr, CreateCompatibleBitmap(nullptr, 1 << 20, 1 << 20));
    EXPECT_EQ(nullptr, CreateCompatibleBitmap(nullptr, 0x7FFFFFFF, 1));
    HBITMAP largest = CreateCompatibleBitmap(nullptr, 1 << 13, 1 << 13);  // exactly 256 MiB
    EXPECT_NE(nullptr, largest);
    DeleteObject(largest);
    BITMAPINFO info{};
    info.bmiHeader.biSize     = sizeof info.bmiHeader;
    // A row of 65536 pixels at 24 bits takes 196608 bytes; 65536 such rows are 3 * 2^32 bytes,
    // again 0 in 32 bits.
    info.bmiHeader.biWidth    = 1 << 16;
    info.bmiHeader.biHeight   = -(1 << 16);
    info.bmiHeader.biPlanes   = 1;
    info.bmiHeader.biBitCount = 24;
    // Starts non-null, so that the null expected below must come from the call.
    void *bits                = &info;
    EXPECT_EQ(nullptr, CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    EXPECT_EQ(nullptr, bits);
    // Nor are bits asked for in a format that large.
    HBITMAP small = CreateCompatibleBitmap(nullptr, 2, 2);
    info.bmiHeader.biWidth  = 2;
    info.bmiHeader.biHeight = 0x7FFFFFFF;
    std::vector<BYTE> buffer(64);
    EXPECT_EQ(0, GetDIBits(nullptr, small, 0, 2, buffer.data(), &info, DIB_RGB_COLORS));
    DeleteObject(small);
}

}  // namespace

namespace {

TEST(ObjectTest, GetDIBitsCountsTheLinesAskedForWithoutWrapping)
{
    HBITMAP    bitmap = CreateCompatibleBitmap(nullptr, 2, 3);
    BITMAPINFO info{};
    info.bmiHeader.biSize     = sizeof info.bmiHeader;
    info.bmiHeader.biWidth    = 2;
    info.bmiHeader.biHeight   = 3;
    info.bmiHeader.biPlanes   = 1;
    info.bmiHeader.biBitCount = 32;
    std::vector<BYTE> buffer(2 * 3 * 4);
    // Taken as a signed int this start is negative, and a plain comparison with the 3 lines would
    // let it through.
    EXPECT_EQ(0, GetDIBits(nullptr, bitmap, 0x80000000u, 2, buffer.data(), &info, DIB_RGB_COLORS))
        << "a start past every line";
    EXPECT_EQ(2, GetDIBits(nullptr, bitmap, 1, 0xFFFFFFFFu, buffer.data(), &info, DIB_RGB_COLORS))
        << "a count that would wrap stops at the last line";
    EXPECT_EQ(3, GetDIBits(nullptr, bitmap, 0, 3, buffer.data(), &info, DIB_RGB_COLORS));
    EXPECT_EQ(0, GetDIBits(nullptr, bitmap, 3, 1, buffer.data(), &info, DIB_RGB_COLORS));
    DeleteObject(bitmap);
}

}  // namespace
