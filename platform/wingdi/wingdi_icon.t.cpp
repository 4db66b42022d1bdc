/*
 * Builds small icon, cursor and bitmap files in memory, feeds them to the loaders through
 * `IconTestHook`, and reads the results back through `GetIconInfo`, `GetDIBits` or the object's
 * surface. The refused cases are mostly a good file with one field changed or its end cut off, so
 * each points at a single check. Each test releases the icons and bitmaps it made, because the
 * first one expects no live icon at all and the `CreateIconIndirect` one compares counts taken
 * before and after.
 */
#include <wingdi_icon.h>

#include <wingdi_failure.h>
#include <wingdi_surface.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// A one-image file of `size` x `size` at `bitCount` (kind 1 icon, 2 cursor).
std::vector<BYTE> iconFile(int size, int bitCount, int kind = 1)
{
    // Rows are padded to whole 32-bit words: 8 pixels at 1 bit give (8 + 31) / 32 * 4 = 4 bytes.
    // The mask rows follow the same rule at 1 bit whatever the colour depth.
    const int         stride  = ((size * bitCount + 31) / 32) * 4;
    const int         mstride = ((size + 31) / 32) * 4;
    const int         colours = bitCount <= 8 ? 1 << bitCount : 0;
    // The size the directory entry claims: header, colour table and both sets of rows, without the
    // 22 bytes before them. An 8 x 8 file at 1 bit has 40 + 8 + 64 = 112, so the file is 134 bytes
    // long.
    const std::size_t image   = 40 + 4 * std::size_t(colours) + std::size_t((stride + mstride) * size);
    std::vector<BYTE> bytes;
    const auto put16 = [&](unsigned v) { bytes.push_back(BYTE(v)), bytes.push_back(BYTE(v >> 8)); };
    const auto put32 = [&](std::uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
    put16(0), put16(unsigned(kind)), put16(1);
    bytes.push_back(BYTE(size)), bytes.push_back(BYTE(size)), bytes.push_back(0), bytes.push_back(0);
    // A cursor stores its hot spot (3, 4) where an icon stores planes and bit count; the cursor
    // test expects these two numbers back.
    put16(kind == 2 ? 3 : 1), put16(kind == 2 ? 4 : unsigned(bitCount));
    // The image starts at 22, right after the 6-byte directory and its single 16-byte entry. The
    // tests that patch single bytes count from this offset.
    put32(std::uint32_t(image)), put32(22);
    put32(40), put32(std::uint32_t(size)), put32(std::uint32_t(2 * size)), put16(1);
    put16(unsigned(bitCount)), put32(0), put32(0), put32(0), put32(0), put32(0), put32(0);
    for (int i = 0; i < colours; ++i) {
        // Written little-endian this becomes the bytes 0, 0, FF, 0, which is the blue, green, red,
        // reserved order of a colour table entry.
        put32(i == 1 ? 0x00FF0000u : 0u);  // entry 1 is red
    }
    bytes.resize(bytes.size() + std::size_t((stride + mstride) * size), 0);
    return bytes;
}

TEST(IconTest, ReadsTheFormatsAndRefusesWhatDoesNotFit)
{
    std::vector<BYTE> mono = iconFile(8, 1);
    // Rows are stored bottom-up, so the top row is the eighth, 7 * 4 bytes into the colour rows.
    // The highest bit of a byte is its leftmost pixel.
    mono[22 + 40 + 8 + 7 * 4] = 0x80;  // the top row's first pixel: entry 1
    HICON icon = wingdi::IconTestHook::loadFromBytes(mono.data(), mono.size(), false);
    ASSERT_NE(nullptr, icon);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    EXPECT_TRUE(info.fIcon);
    BITMAPINFO header{};
    // The negative height asks `GetDIBits` for top-down rows, so `pixels[0]` is the top-left
    // pixel.
    header.bmiHeader = BITMAPINFOHEADER{40, 8, -8, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    std::vector<std::uint32_t> pixels(64);
    ASSERT_EQ(8, GetDIBits(nullptr, info.hbmColor, 0, 8, pixels.data(), &header, DIB_RGB_COLORS));
    // A 32-bit DIB pixel holds red in bits 16 to 23, unlike a `COLORREF`, which holds it in the
    // lowest byte. The mask drops the top byte, which is not a colour.
    EXPECT_EQ(0xFF0000u, pixels[0] & 0xFFFFFF) << "the palette's red, at the top-left";
    EXPECT_EQ(0u, pixels[1] & 0xFFFFFF);
    DeleteObject(info.hbmMask);
    DeleteObject(info.hbmColor);
    EXPECT_TRUE(DestroyIcon(icon));
    // A handle is unknown once destroyed, so the second call has to fail and not free anything
    // twice.
    EXPECT_FALSE(DestroyIcon(icon));

    std::vector<BYTE> cursor = iconFile(16, 32, 2);
    HCURSOR           arrow  = wingdi::IconTestHook::loadFromBytes(cursor.data(), cursor.size(), true);
    ASSERT_NE(nullptr, arrow);
    ASSERT_TRUE(GetIconInfo(arrow, &info));
    EXPECT_FALSE(info.fIcon);
    EXPECT_EQ(3u, info.xHotspot);
    EXPECT_EQ(4u, info.yHotspot);
    DeleteObject(info.hbmMask);
    DeleteObject(info.hbmColor);
    EXPECT_TRUE(DestroyCursor(arrow));

    struct Case {
        const char       *name;
        std::vector<BYTE> bytes;
        bool              cursor;
    };
    std::vector<Case> refused = {
        {"empty", {}, false},
        {"a cursor asked as an icon", cursor, false},
        {"cut short", std::vector<BYTE>(mono.begin(), mono.end() - 1), false},
        {"directory only", std::vector<BYTE>(mono.begin(), mono.begin() + 6), false},
    };
    std::vector<BYTE> png = mono;
    // The first byte of the bitmap header is the low byte of its size field, which now reads 137
    // instead of 40. 0x89 is also the byte a PNG image begins with.
    png[22]               = 0x89;
    refused.push_back({"an image that is no bitmap header", png, false});
    std::vector<BYTE> offset = mono;
    // Byte 18 is the low byte of the entry's image offset (6 + 12). It now points to 240 in a file
    // of 134 bytes.
    offset[18]               = 0xF0;
    refused.push_back({"an offset past the end", offset, false});
    std::vector<BYTE> height = mono;
    // Byte 30 is the low byte of the header's height (22 + 8), which was 16 for 8 colour rows and
    // 8 mask rows. An odd number cannot be halved into the two.
    height[30]               = 9;
    refused.push_back({"an odd doubled height", height, false});
    // This file is consistent in its sizes, so only the depth can be the reason to refuse it.
    std::vector<BYTE> twoBits = iconFile(8, 2);
    refused.push_back({"two bits per pixel", twoBits, false});
    for (const Case &c : refused) {
        EXPECT_EQ(nullptr, wingdi::IconTestHook::loadFromBytes(c.bytes.data(), c.bytes.size(), c.cursor))
            << c.name;
    }
    // An absolute count: the refused loads must leave nothing behind, and neither may a test that
    // ran earlier in the same process.
    EXPECT_EQ(0, wingdi::IconTestHook::liveCount());
}

TEST(IconTest, HandlesAreDistinctNumbersBelowTwoToTheThirtyFirst)
{
    // Scripts see an icon handle as a 32-bit number: it must fit exactly.
    const std::vector<BYTE> file = iconFile(16, 32);
    std::vector<HICON>      icons;
    for (int i = 0; i < 3; ++i) {
        icons.push_back(wingdi::IconTestHook::loadFromBytes(file.data(), file.size(), false));
        const std::uintptr_t value = reinterpret_cast<std::uintptr_t>(icons.back());
        EXPECT_NE(0u, value);
        // Below 2^31 the value also stays positive when it is held as a signed 32-bit number.
        EXPECT_LT(value, std::uintptr_t(1) << 31);
        EXPECT_EQ(0u, value % 4);
    }
    EXPECT_NE(icons[0], icons[1]);
    EXPECT_NE(icons[1], icons[2]);
    EXPECT_TRUE(DestroyIcon(icons[1]));
    // A destroyed handle is not handed out again soon.
    const HICON next = wingdi::IconTestHook::loadFromBytes(file.data(), file.size(), false);
    EXPECT_NE(icons[1], next);
    // The old handle must stay dead although another icon was created since; if its number had
    // been reused, this call would destroy `next`.
    EXPECT_FALSE(DestroyIcon(icons[1]));
    for (HICON icon : {icons[0], icons[2], next}) {
        EXPECT_TRUE(DestroyIcon(icon));
    }
}

TEST(IconTest, CreateIconIndirectCopiesTheBitmapsAndKeepsMonochromeIcons)
{
    const int icons   = wingdi::IconTestHook::liveCount();
    const int objects = wingdi::ObjectTestHook::liveCount();
    HBITMAP   colour  = CreateCompatibleBitmap(nullptr, 3, 2);
    wingdi::objectOf(colour)->surface->setPixel(2, 1, RGB(200, 100, 50));
    // `BITMAPINFO` has room for one colour only, so the header is followed here by the two entries
    // that a 1-bit bitmap needs.
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD          colours[2];
    } maskInfo{{40, 3, 2, 1, 1, BI_RGB, 0, 0, 0, 0, 0}, {{0, 0, 0, 0}, {255, 255, 255, 0}}};
    void   *maskBits = nullptr;
    HBITMAP mask     = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO *>(&maskInfo),
                                        DIB_RGB_COLORS, &maskBits, nullptr, 0);
    // White is entry 1 of the table above, so this sets one mask bit and leaves the others 0.
    wingdi::objectOf(mask)->surface->setPixel(0, 0, RGB(255, 255, 255));

    ICONINFO parts{TRUE, 0, 0, mask, colour};
    HICON    icon = CreateIconIndirect(&parts);
    ASSERT_NE(nullptr, icon);
    // Blackens the caller's bitmap after the icon was made; if the icon shared the surface, the
    // colour read back below would be 0.
    wingdi::objectOf(colour)->surface->setPixel(2, 1, 0);  // the icon holds its own copy
    ICONINFO back{};
    ASSERT_TRUE(GetIconInfo(icon, &back));
    EXPECT_TRUE(back.fIcon);
    EXPECT_EQ(RGB(200, 100, 50), wingdi::objectOf(back.hbmColor)->surface->pixel(2, 1));
    EXPECT_EQ(RGB(255, 255, 255), wingdi::objectOf(back.hbmMask)->surface->pixel(0, 0));
    EXPECT_EQ(0u, wingdi::objectOf(back.hbmMask)->surface->pixel(1, 0));
    DeleteObject(back.hbmColor);
    DeleteObject(back.hbmMask);
    DestroyIcon(icon);

    // Without colour the mask's two halves make a monochrome icon.
    ICONINFO mono{TRUE, 0, 0, mask, nullptr};
    // The same 3 x 2 mask now counts as one AND row above one XOR row, so the icon is 3 x 1.
    HICON    monochrome = CreateIconIndirect(&mono);
    ASSERT_NE(nullptr, monochrome);
    ASSERT_TRUE(GetIconInfo(monochrome, &back));
    EXPECT_EQ(nullptr, back.hbmColor);
    BITMAP maskDescription{};
    ASSERT_TRUE(GetObjectW(back.hbmMask, sizeof maskDescription, &maskDescription));
    EXPECT_EQ(2, maskDescription.bmHeight) << "both halves";
    DeleteObject(back.hbmMask);
    DestroyIcon(monochrome);

    // One 3 x 3 bitmap serves two refusals: as a mask alone its height is odd, and as the colour
    // it is one row higher than the 3 x 2 mask.
    HBITMAP  tall = CreateCompatibleBitmap(nullptr, 3, 3);
    ICONINFO odd{TRUE, 0, 0, tall, nullptr};
    ICONINFO narrow{TRUE, 0, 0, mask, tall};
    ICONINFO noMask{TRUE, 0, 0, nullptr, colour};
    EXPECT_EQ(nullptr, CreateIconIndirect(&odd)) << "a monochrome mask of odd height";
    EXPECT_EQ(nullptr, CreateIconIndirect(&narrow)) << "a mask lower than the colour";
    EXPECT_EQ(nullptr, CreateIconIndirect(&noMask));
    EXPECT_EQ(nullptr, CreateIconIndirect(nullptr));
    // `parts` already made an icon above, so a NULL here can only come from the requested failure.
    wingdi::FailureTestHook::failNext(wingdi::GdiCall::e_CREATE_ICON_INDIRECT);
    EXPECT_EQ(nullptr, CreateIconIndirect(&parts)) << "failure on request";

    DeleteObject(tall);
    DeleteObject(colour);
    DeleteObject(mask);
    // Both counts must be back where they started, which also shows that the refused calls kept no
    // copies.
    EXPECT_EQ(icons, wingdi::IconTestHook::liveCount());
    EXPECT_EQ(objects, wingdi::ObjectTestHook::liveCount());
}

}  // close unnamed namespace

namespace {

// A `.bmp` file of `width` x `height` (negative: top-down) at `bitCount`,
// every byte of the rows `fill`.
std::vector<BYTE> bitmapFile(int width, int height, int bitCount, BYTE fill)
{
    // A negative height goes into the header as it is, but the number of rows stored is its
    // absolute value.
    const int         rows    = height < 0 ? -height : height;
    const int         stride  = ((width * bitCount + 31) / 32) * 4;
    const int         colours = bitCount <= 8 ? 1 << bitCount : 0;
    // Pixels begin after the 14-byte file header, the 40-byte bitmap header and the table: 54 for
    // 24 bits, 62 for 1 bit.
    const std::uint32_t at    = 14 + 40 + 4 * std::uint32_t(colours);
    std::vector<BYTE> bytes;
    const auto put16 = [&](unsigned v) { bytes.push_back(BYTE(v)), bytes.push_back(BYTE(v >> 8)); };
    const auto put32 = [&](std::uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
    bytes.push_back('B'), bytes.push_back('M');
    put32(at + std::uint32_t(stride * rows)), put32(0), put32(at);
    put32(40), put32(std::uint32_t(width)), put32(std::uint32_t(height)), put16(1);
    put16(unsigned(bitCount)), put32(0), put32(0), put32(0), put32(0), put32(0), put32(0);
    for (int i = 0; i < colours; ++i) {
        put32(i == 1 ? 0x0000FF00u : 0u);  // entry 1 is green
    }
    bytes.resize(bytes.size() + std::size_t(stride * rows), fill);
    return bytes;
}

}  // close unnamed namespace

TEST(IconTest, BitmapFilesAreReadAtTheirOwnSize)
{
    std::vector<BYTE> file = bitmapFile(5, 3, 24, 0);
    // Pixels are stored blue, green, red, so the third byte is the red one. The 24-bit rows are 16
    // bytes each: 15 for five pixels and one of padding.
    file[14 + 40 + 2]      = 0xFF;  // bottom-up: the first pixel stored is the bottom-left, red
    HBITMAP bitmap = wingdi::IconTestHook::loadBitmapFromBytes(file.data(), file.size());
    ASSERT_NE(nullptr, bitmap);
    const wingdi::GdiObject *object = wingdi::objectOf(bitmap);
    ASSERT_NE(nullptr, object);
    EXPECT_EQ(OBJ_BITMAP, object->type);
    EXPECT_EQ(5, object->surface->width());
    EXPECT_EQ(3, object->surface->height());
    EXPECT_EQ(RGB(255, 0, 0), object->surface->pixel(0, 2));
    EXPECT_EQ(RGB(0, 0, 0), object->surface->pixel(0, 0));
    EXPECT_TRUE(DeleteObject(bitmap));

    // Every row starts with 0x80, which is entry 1 for the first pixel and entry 0 for the next
    // seven.
    std::vector<BYTE> indexed = bitmapFile(8, -2, 1, 0x80);  // top-down, first pixel entry 1
    bitmap = wingdi::IconTestHook::loadBitmapFromBytes(indexed.data(), indexed.size());
    ASSERT_NE(nullptr, bitmap);
    EXPECT_EQ(RGB(0, 255, 0), wingdi::objectOf(bitmap)->surface->pixel(0, 0));
    EXPECT_EQ(RGB(0, 0, 0), wingdi::objectOf(bitmap)->surface->pixel(1, 0));
    EXPECT_TRUE(DeleteObject(bitmap));

    struct Case {
        const char       *name;
        std::vector<BYTE> bytes;
    };
    // The files made by `bitmapFile` in this list have all the row bytes their headers call for,
    // so a length check alone would not refuse them.
    std::vector<Case> refused = {
        {"empty", {}},
        {"cut short", std::vector<BYTE>(file.begin(), file.end() - 1)},
        {"two bits per pixel", bitmapFile(4, 4, 2, 0)},
        {"no width", bitmapFile(0, 4, 24, 0)},
        {"no height", bitmapFile(4, 0, 24, 0)},
        {"too wide", bitmapFile(2000, 1, 1, 0)},
    };
    std::vector<BYTE> magic = file;
    magic[0]                = 'X';
    refused.push_back({"no BM", magic});
    std::vector<BYTE> offset = file;
    // Byte 10 is the low byte of the pixel offset: 240 lies beyond this file's 102 bytes, and the
    // 20 used below lies before the headers end at 54.
    offset[10]               = 0xF0;
    refused.push_back({"pixels past the end", offset});
    std::vector<BYTE> overlap = file;
    overlap[10]               = 20;
    refused.push_back({"pixels inside the header", overlap});
    std::vector<BYTE> rle = file;
    // The compression field is 16 bytes into the bitmap header; 1 is `BI_RLE8`, whose rows are not
    // plain pixels.
    rle[14 + 16]          = 1;
    refused.push_back({"compressed", rle});
    for (const Case &c : refused) {
        EXPECT_EQ(nullptr, wingdi::IconTestHook::loadBitmapFromBytes(c.bytes.data(), c.bytes.size()))
            << c.name;
    }
}
