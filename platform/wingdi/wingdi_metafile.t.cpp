/*
 * Records a small picture, plays it into memory bitmaps, and checks the resulting pixels, the
 * record bytes and the plays that must fail. `recordPicture` makes the one picture most tests
 * share; `bytesOf` takes its bytes out, `spoiled` overwrites words in them, and
 * `SetEnhMetaFileBits` turns bytes back into a metafile. `Canvas` serves both as the source of
 * copies and as the target of plays, and its pixels are read straight from the surface rather than
 * through drawing calls. Metafile handles have no owning object here, so a test deletes the ones
 * it makes.
 */
#include <wingdi_metafile.h>

#include <wingdi_blit.h>
#include <wingdi_draw.h>
#include <wingdi_surface.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace wingdi_metafile_test {
namespace {

// A memory DC with its own `width` x `height` bitmap, filled with `colour`.
struct Canvas {
    // Declared in the order they are initialised: the bitmap is made with `dc`, and `old` is what
    // selecting that bitmap into `dc` gives back.
    HDC     dc;
    HBITMAP bitmap;
    HGDIOBJ old;

    Canvas(int width, int height, COLORREF colour)
    : dc(CreateCompatibleDC(nullptr))
    , bitmap(CreateCompatibleBitmap(dc, width, height))
    , old(SelectObject(dc, bitmap))
    {
        // Width and height must be positive; otherwise `CreateCompatibleBitmap` gives NULL and
        // `surface()` would read through a null object.
        surface().fill(RECT{0, 0, width, height}, colour);
    }

    ~Canvas()
    {
        // The old bitmap goes back first, because `DeleteObject` refuses a bitmap that is still
        // selected and this one would then stay live.
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(bitmap);
    }

    wingdi::Surface &surface() { return *wingdi::objectOf(bitmap)->surface; }
    COLORREF         at(int x, int y) { return surface().pixel(x, y); }
};

std::vector<BYTE> bytesOf(HENHMETAFILE metafile)
{
    // Without a buffer the call gives the size needed, so the second call's buffer fits exactly. A
    // handle that is not a live metafile gives 0 and so an empty vector.
    std::vector<BYTE> bytes(GetEnhMetaFileBits(metafile, 0, nullptr));
    GetEnhMetaFileBits(metafile, UINT(bytes.size()), bytes.data());
    return bytes;
}

constexpr COLORREF k_WHITE = RGB(255, 255, 255);
constexpr COLORREF k_RED   = RGB(255, 0, 0);
constexpr COLORREF k_BLUE  = RGB(0, 0, 255);

// A recording of 8 x 8 pixels (frame 2540 x 2540 hundredths of a millimetre
// is 96 pixels; 8 pixels are 211.67): a red fill of (1, 1)-(3, 3) and a copy
// of a blue 2 x 2 source to (4, 4).
HENHMETAFILE recordPicture()
{
    Canvas     blue(2, 2, k_BLUE);
    const RECT frame     = {0, 0, 2540 * 8 / 96, 2540 * 8 / 96};
    HDC        recording = CreateEnhMetaFileW(nullptr, nullptr, &frame, nullptr);
    HBRUSH     red       = CreateSolidBrush(k_RED);
    const RECT square    = {1, 1, 3, 3};
    // EXPECT rather than ASSERT: a failing ASSERT returns without a value, which a function with a
    // result cannot do.
    EXPECT_NE(0, FillRect(recording, &square, red));
    EXPECT_TRUE(BitBlt(recording, 4, 4, 2, 2, blue.dc, 0, 0, SRCCOPY));
    // The brush goes before the recording is closed and the blue canvas when this function
    // returns, so a later play can draw only from what the records carry.
    DeleteObject(red);
    return CloseEnhMetaFile(recording);
}

TEST(MetafileTest, RecordedDrawingPlaysBackAtItsPlace)
{
    HENHMETAFILE metafile = recordPicture();
    ASSERT_NE(nullptr, metafile);
    Canvas     canvas(8, 8, k_WHITE);
    const RECT whole = {0, 0, 8, 8};
    ASSERT_TRUE(PlayEnhMetaFile(canvas.dc, metafile, &whole));
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            // Right and bottom edges are exclusive: the fill of (1, 1)-(3, 3) covers pixels 1 and
            // 2 each way.
            const bool     red      = x >= 1 && x < 3 && y >= 1 && y < 3;
            const bool     blue     = x >= 4 && x < 6 && y >= 4 && y < 6;
            const COLORREF expected = red ? k_RED : blue ? k_BLUE : k_WHITE;
            EXPECT_EQ(expected, canvas.at(x, y)) << x << ", " << y;
        }
    }
    // Its bytes make the same picture again, scaled onto a rectangle twice
    // as large and moved.
    const std::vector<BYTE> bytes = bytesOf(metafile);
    HENHMETAFILE            copy  = SetEnhMetaFileBits(UINT(bytes.size()), bytes.data());
    ASSERT_NE(nullptr, copy);
    Canvas     large(20, 20, k_WHITE);
    // 16 pixels for a frame of 8, so a position p lands at about 2 + 2p: red 1 to 3 becomes pixels
    // 4 to 7, and blue 4 to 6 becomes pixels 10 to 13. The checks below sit on both sides of those
    // edges.
    const RECT doubled = {2, 2, 18, 18};
    ASSERT_TRUE(PlayEnhMetaFile(large.dc, copy, &doubled));
    EXPECT_EQ(k_WHITE, large.at(3, 3));
    EXPECT_EQ(k_RED, large.at(4, 4));
    EXPECT_EQ(k_RED, large.at(7, 7));
    EXPECT_EQ(k_WHITE, large.at(8, 8));
    EXPECT_EQ(k_BLUE, large.at(10, 10));
    EXPECT_EQ(k_BLUE, large.at(13, 13));
    EXPECT_EQ(k_WHITE, large.at(14, 14));
    EXPECT_TRUE(DeleteEnhMetaFile(copy));
    EXPECT_TRUE(DeleteEnhMetaFile(metafile));
}

TEST(MetafileTest, TheBytesAreEnhancedMetafileRecords)
{
    HENHMETAFILE            metafile = recordPicture();
    const std::vector<BYTE> bytes    = bytesOf(metafile);
    wingdi::EmfHeader       header;
    ASSERT_GE(bytes.size(), sizeof header);
    std::memcpy(&header, bytes.data(), sizeof header);
    EXPECT_EQ(1u, header.type);
    EXPECT_EQ(wingdi::k_EMF_SIGNATURE, header.signature);
    EXPECT_EQ(bytes.size(), header.bytes);
    // 20320 / 96 is 211 in whole numbers; the fraction is lost in `recordPicture`, not in the
    // header.
    EXPECT_EQ(211, header.frame[2]);
    // Walk the records: header, the fill's five, the copy, EOF.
    std::vector<DWORD> types;
    for (std::size_t at = 0; at < bytes.size();) {
        DWORD record[2];
        // A record starts with its type and its size in bytes. The size includes these two words,
        // so adding it leads to the next record.
        std::memcpy(record, bytes.data() + at, sizeof record);
        types.push_back(record[0]);
        ASSERT_EQ(0u, record[1] % 4);
        at += record[1];
    }
    // In order: header, brush made, brush selected, pattern copy, stock brush selected, brush
    // deleted, bitmap copy, end. The header's record count takes in itself and the end record, 8
    // here.
    EXPECT_EQ((std::vector<DWORD>{1, 39, 37, 76, 37, 40, 77, 14}), types);
    EXPECT_EQ(types.size(), header.records);
    DeleteEnhMetaFile(metafile);
}

// Bytes of the recorded picture with the record at `index` changed (and,
// when `offset2` is not 0, a second word of it).
std::vector<BYTE> spoiled(std::size_t index, DWORD offset, DWORD value, DWORD offset2 = 0,
                          DWORD value2 = 0)
{
    HENHMETAFILE      metafile = recordPicture();
    std::vector<BYTE> bytes    = bytesOf(metafile);
    DeleteEnhMetaFile(metafile);
    std::size_t at = 0;
    // Steps over the records before `index` by their own sizes, which are still intact because the
    // change is made afterwards. Index 0 is the header.
    for (std::size_t i = 0; i < index; ++i) {
        DWORD size;
        std::memcpy(&size, bytes.data() + at + 4, sizeof size);
        at += size;
    }
    std::memcpy(bytes.data() + at + offset, &value, sizeof value);
    if (offset2) {
        std::memcpy(bytes.data() + at + offset2, &value2, sizeof value2);
    }
    return bytes;
}

TEST(MetafileTest, RecordsThatDoNotReadFailThePlay)
{
    struct Case {
        const char *name;
        std::size_t record;
        DWORD       offset;
        DWORD       value;
        DWORD       offset2 = 0;
        DWORD       value2  = 0;
    };
    // Record 1 makes the brush, 3 is the pattern copy and 6 the bitmap copy. Sizes 12 and 96 are
    // whole words inside the file, so they break only the rule about a type's fixed size. A width
    // of 0x40000 needs 1 MiB a row where the 2 x 2 bitmap carries 16 bytes. For 0x60000000 squared
    // times 4 the low 32 bits are all zero, so a size worked out in 32 bits would look like 0.
    const Case cases[] = {
        {"a record size of 0", 1, 4, 0},
        {"a size that is not whole words", 1, 4, 22},
        {"a size beyond the end", 3, 4, 0x7FFFFFF0},
        {"a brush record shorter than its fields", 1, 4, 12},
        {"a copy record shorter than its fields", 3, 4, 96},
        {"a bitmap offset outside the record", 6, 84, 0xFFFFFF00},
        {"bits larger than the record", 6, 96, 0x7FFFFFFF},
        {"a bitmap wider than its bits", 6, 108 + 4, 0x40000},
        {"a bitmap whose size overflows", 6, 108 + 4, 0x60000000, 108 + 8, 0x60000000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<BYTE> bytes    = spoiled(c.record, c.offset, c.value, c.offset2, c.value2);
        HENHMETAFILE            metafile = SetEnhMetaFileBits(UINT(bytes.size()), bytes.data());
        // The damage lies behind the header, the only part `SetEnhMetaFileBits` checks, so loading
        // succeeds and the refusal has to come from the play.
        ASSERT_NE(nullptr, metafile);
        Canvas     canvas(8, 8, k_WHITE);
        const RECT whole = {0, 0, 8, 8};
        EXPECT_FALSE(PlayEnhMetaFile(canvas.dc, metafile, &whole));
        DeleteEnhMetaFile(metafile);
    }
}

TEST(MetafileTest, PlayNeedsALiveDcAMetafileAndARectangle)
{
    HENHMETAFILE metafile = recordPicture();
    Canvas       canvas(8, 8, k_WHITE);
    const RECT   whole = {0, 0, 8, 8};
    EXPECT_FALSE(PlayEnhMetaFile(canvas.dc, metafile, nullptr));
    EXPECT_FALSE(PlayEnhMetaFile(canvas.dc, nullptr, &whole));
    EXPECT_FALSE(PlayEnhMetaFile(nullptr, metafile, &whole));
    // A live handle of the wrong type, as opposed to the null one above.
    EXPECT_FALSE(PlayEnhMetaFile(canvas.dc, reinterpret_cast<HENHMETAFILE>(canvas.bitmap), &whole));
    // Into a recording: nothing to draw, and nothing recorded.
    HDC recording = CreateEnhMetaFileW(nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(PlayEnhMetaFile(recording, metafile, &whole));
    HENHMETAFILE empty = CloseEnhMetaFile(recording);
    // The header's 88 bytes and the end record's 20, with no record between them.
    EXPECT_EQ(88u + 20u, bytesOf(empty).size());
    DeleteEnhMetaFile(empty);
    DeleteEnhMetaFile(metafile);
    // No object has been made since the deletion, so the old handle cannot have come to name a new
    // one.
    EXPECT_FALSE(PlayEnhMetaFile(canvas.dc, metafile, &whole)) << "deleted";
}

}  // namespace
}  // namespace wingdi_metafile_test

namespace wingdi_metafile_test {
namespace {

TEST(MetafileTest, ACopyTooLargeToCarryFails)
{
    Canvas source(4, 4, k_RED);
    HDC    recording = CreateEnhMetaFileW(nullptr, nullptr, nullptr, nullptr);
    // The record would carry the source part, not the 4 x 4 result: 2^40 pixels, or 4 TiB at 32
    // bits each.
    EXPECT_FALSE(StretchBlt(recording, 0, 0, 4, 4, source.dc, 0, 0, 1 << 20, 1 << 20, SRCCOPY));
    EXPECT_TRUE(StretchBlt(recording, 0, 0, 0, 4, source.dc, 0, 0, 4, 4, SRCCOPY))
        << "nothing to record";
    HENHMETAFILE metafile = CloseEnhMetaFile(recording);
    // Neither the refused copy nor the one of zero width has left a record behind.
    EXPECT_EQ(88u + 20u, bytesOf(metafile).size());
    DeleteEnhMetaFile(metafile);
}

}  // namespace
}  // namespace wingdi_metafile_test
