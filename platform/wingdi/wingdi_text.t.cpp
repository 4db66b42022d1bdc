/*
 * Exercises face resolution, text extents and drawn cells through the public calls on a memory DC.
 * Canvas supplies a white bitmap whose pixels can be read back, and makeFont() builds fonts of a
 * chosen face and cell size. Tests select a font, check the results, then put the stock font back
 * before deleting theirs. The fixture restores the default face table, which outlives any single
 * test.
 */
#include <wingdi_text.h>

#include <wingdi_object.h>
#include <wingdi_surface.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// A memory DC drawing into a white `width` x `height` bitmap.
struct Canvas {
    HDC     dc;
    HBITMAP bitmap;
    // What the DC held before, kept so the destructor can take the bitmap out of the DC again.
    HGDIOBJ previous;

    Canvas(int width, int height)
    : dc(CreateCompatibleDC(nullptr))
    , bitmap(CreateCompatibleBitmap(dc, width, height))
    , previous(SelectObject(dc, bitmap))
    {
        // White differs from the text and background colours used below, so an untouched pixel can
        // be told from a drawn one.
        wingdi::objectOf(bitmap)->surface->fill(RECT{0, 0, width, height}, RGB(255, 255, 255));
    }
    ~Canvas()
    {
        // GDI does not delete a bitmap that is still selected into a DC, so the old object goes
        // back first.
        SelectObject(dc, previous);
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
    COLORREF at(int x, int y) const { return wingdi::objectOf(bitmap)->surface->pixel(x, y); }
};

HFONT makeFont(const char16_t *face, int height, int width)
{
    LOGFONTW font{};
    font.lfHeight = height;
    font.lfWidth  = width;
    // Copies the terminator too, two bytes per character. The face must fit the 32-character field
    // including that terminator.
    std::memcpy(font.lfFaceName, face, (std::char_traits<char16_t>::length(face) + 1) * 2);
    return CreateFontIndirectW(&font);
}

std::u16string faceOf(HDC dc)
{
    WCHAR face[80];
    const int written = GetTextFaceW(dc, 80, face);
    // The count returned includes the terminator, so "System" gives 7.
    EXPECT_EQ(int(std::char_traits<char16_t>::length(face)) + 1, written);
    return face;
}

class TextTest : public ::testing::Test {
  protected:
    // The table is shared by the whole process, so a test that replaced it would otherwise change
    // the results of the next.
    ~TextTest() override { wingdi::FontTestHook::reset(); }
};

TEST_F(TextTest, FacesResolveThroughTheTableAndFallBackToSystem)
{
    Canvas canvas(4, 4);
    EXPECT_EQ(u"System", faceOf(canvas.dc)) << "the stock font";

    struct Case {
        const char16_t *asked;
        const char16_t *byDefault;
        const char16_t *narrowIsArial;
        const char16_t *neither;
    };
    // The columns are the expected faces under the default table, under one where both Arial names
    // give "Arial", and under an empty one. The lower-case "arial" shows that the lookup ignores
    // case but returns the table's spelling.
    const Case cases[] = {
        {u"Arial Narrow", u"Arial Narrow", u"Arial", u"System"},
        {u"arial", u"Arial", u"Arial", u"System"},
        {u"KVOGR57", u"KVOGR57", u"System", u"System"},
        {u"Courier", u"System", u"System", u"System"},
    };
    for (int table = 0; table < 3; ++table) {
        if (table == 1) {
            // Replaces the whole table rather than adding to it, which is why "KVOGR57" falls back
            // to "System" from here on.
            wingdi::FontTestHook::setFaces({{u"Arial Narrow", u"Arial"}, {u"Arial", u"Arial"}});
        }
        if (table == 2) {
            wingdi::FontTestHook::setFaces({});
        }
        for (const Case &c : cases) {
            HFONT font = makeFont(c.asked, 16, 7);
            SelectObject(canvas.dc, font);
            const char16_t *expected =
                table == 0 ? c.byDefault : table == 1 ? c.narrowIsArial : c.neither;
            EXPECT_EQ(std::u16string(expected), faceOf(canvas.dc))
                << "table " << table << ", face " << std::string(c.asked, c.asked + 3);
            SelectObject(canvas.dc, GetStockObject(SYSTEM_FONT));
            DeleteObject(font);
        }
    }

    // Short buffers are cut and terminated; NULL asks for the size.
    HFONT font = makeFont(u"Arial Narrow", 16, 7);
    SelectObject(canvas.dc, font);
    // The font is already selected, yet the restored table applies, because the face is resolved
    // at each GetTextFaceW call.
    wingdi::FontTestHook::reset();
    WCHAR shortFace[6];
    // Room for five letters and the terminator cuts "Arial Narrow" to "Arial".
    EXPECT_EQ(6, GetTextFaceW(canvas.dc, 6, shortFace));
    EXPECT_EQ(std::u16string(u"Arial"), shortFace);
    // Twelve letters and the terminator; c is not looked at when the buffer is null.
    EXPECT_EQ(13, GetTextFaceW(canvas.dc, 0, nullptr));
    EXPECT_EQ(0, GetTextFaceW(canvas.dc, 0, shortFace));
    SelectObject(canvas.dc, GetStockObject(SYSTEM_FONT));
    DeleteObject(font);
}

TEST_F(TextTest, ExtentsFollowTheFontsWidthAndHeight)
{
    Canvas canvas(4, 4);
    struct Case {
        int             height;
        int             width;
        const char16_t *text;
        LONG            cx;
        LONG            cy;
    };
    // For "WMwm@" at width 4, five characters of 2 x 4 pixels make 40. The empty text still
    // reports the font's height.
    const Case cases[] = {
        {7, 5, u"ABCD", 20, 7},
        {6, 4, u"ABCD", 16, 6},
        {-15, 7, u"AB", 14, 15},
        {16, 0, u"AB", 16, 16},      // no width: half the height
        {0, 0, u"A", 8, 16},         // no height: 16
        {14, 4, u"WMwm@", 40, 14},   // wide characters take two cells
        {14, 4, u"", 0, 14},
    };
    for (const Case &c : cases) {
        HFONT font = makeFont(u"Arial", c.height, c.width);
        SelectObject(canvas.dc, font);
        const int length = int(std::char_traits<char16_t>::length(c.text));
        // Starts from values no extent can have, so a call that succeeds without writing would be
        // noticed.
        SIZE      size{-1, -1};
        SIZE      old{-1, -1};
        ASSERT_TRUE(GetTextExtentPoint32W(canvas.dc, c.text, length, &size));
        ASSERT_TRUE(GetTextExtentPointW(canvas.dc, c.text, length, &old));
        EXPECT_EQ(c.cx, size.cx) << c.height << "/" << c.width;
        EXPECT_EQ(c.cy, size.cy) << c.height << "/" << c.width;
        EXPECT_EQ(size.cx, old.cx);
        EXPECT_EQ(size.cy, old.cy);
        SelectObject(canvas.dc, GetStockObject(SYSTEM_FONT));
        DeleteObject(font);
    }
    SIZE size;
    EXPECT_FALSE(GetTextExtentPoint32W(canvas.dc, u"A", -1, &size));
    EXPECT_FALSE(GetTextExtentPoint32W(canvas.dc, nullptr, 1, &size));
    EXPECT_FALSE(GetTextExtentPoint32W(canvas.dc, u"A", 1, nullptr));
    // The handle value stands for no live DC, so the text state cannot be read and the call fails.
    EXPECT_FALSE(GetTextExtentPoint32W(reinterpret_cast<HDC>(0x10), u"A", 1, &size));
}

TEST_F(TextTest, TextOutInksCellsAndHonoursTheBackgroundMode)
{
    Canvas canvas(30, 10);
    HFONT  font = makeFont(u"KVOGR57", 7, 5);
    SelectObject(canvas.dc, font);
    SetTextColor(canvas.dc, RGB(64, 64, 64));
    SetBkColor(canvas.dc, RGB(0, 0, 255));
    EXPECT_EQ(OPAQUE, SetBkMode(canvas.dc, TRANSPARENT));
    // Cells are 5 wide and 7 high from (1, 2): 'A' covers columns 1 to 5, the space 6 to 10 and
    // the double-width 'W' 11 to 20, all in rows 2 to 8.
    ASSERT_TRUE(TextOutW(canvas.dc, 1, 2, u"A W", 3));

    EXPECT_EQ(RGB(255, 255, 255), canvas.at(1, 2)) << "transparent: the cell edge keeps its pixel";
    EXPECT_EQ(RGB(64, 64, 64), canvas.at(2, 3)) << "'A' is inked";
    EXPECT_EQ(RGB(64, 64, 64), canvas.at(4, 7));
    // Row 8 is the cell's last row (2 + 7 - 1), part of the margin that transparent mode leaves
    // alone.
    EXPECT_EQ(RGB(255, 255, 255), canvas.at(2, 8)) << "below the 7-pixel cell";
    EXPECT_EQ(RGB(255, 255, 255), canvas.at(8, 4)) << "the space is blank";
    EXPECT_EQ(RGB(64, 64, 64), canvas.at(12, 4)) << "'W' starts at 11";
    // Column 19 is the last inked one, since column 20 is the right margin of 'W'.
    EXPECT_EQ(RGB(64, 64, 64), canvas.at(19, 4)) << "and is ten pixels wide";
    EXPECT_EQ(RGB(255, 255, 255), canvas.at(21, 4));

    EXPECT_EQ(TRANSPARENT, SetBkMode(canvas.dc, OPAQUE));
    // The cell covers columns 22 to 26, clear of the earlier text, so a blue margin can only come
    // from this call.
    ASSERT_TRUE(TextOutW(canvas.dc, 22, 2, u"B", 1));
    EXPECT_EQ(RGB(0, 0, 255), canvas.at(22, 2)) << "opaque: the edge takes the background";
    EXPECT_EQ(RGB(64, 64, 64), canvas.at(23, 3));

    EXPECT_EQ(0, SetBkMode(canvas.dc, 7)) << "no such mode";
    EXPECT_FALSE(TextOutW(canvas.dc, 0, 0, u"A", -1));
    EXPECT_FALSE(TextOutW(reinterpret_cast<HDC>(0x10), 0, 0, u"A", 1));
    SelectObject(canvas.dc, GetStockObject(SYSTEM_FONT));
    DeleteObject(font);
}

}  // close unnamed namespace
