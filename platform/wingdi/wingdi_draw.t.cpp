/*
 * Checks filling, framing, pixel reads and region handling through the public drawing calls, then
 * looks behind them at the surface drawn on and the objects' stored regions. Canvas gives two of
 * the tests a small DC whose rows read back as strings, so an expected picture is written as text.
 * Two tests also compare the number of live objects before and after, so whatever they create must
 * be deleted, or given to an owner that deletes it, before the last comparison.
 */
#include <wingdi_draw.h>

#include <wingdi_dc.h>
#include <wingdi_object.h>

#include <winuser_window.h>

#include <gtest/gtest.h>

#include <string>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace wingdi_draw_test {
namespace {

// A memory DC drawing into a 10 x 6 bitmap, all black.
struct Canvas {
    // The members initialise in the order they are declared, and each needs the one before: the
    // bitmap is made for the DC, then selected into it. `previous` keeps the DC's first bitmap for
    // the destructor.
    Canvas()
    : dc(CreateCompatibleDC(nullptr))
    , bitmap(CreateCompatibleBitmap(dc, 10, 6))
    , previous(SelectObject(dc, bitmap))
    {
    }
    ~Canvas()
    {
        // The bitmap must leave the DC before it is deleted, because GDI does not delete a bitmap
        // that is still selected.
        SelectObject(dc, previous);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }

    // One letter per pixel of row `y`: '.' black, 'r' red, 'g' green,
    // 'w' white, '?' anything else.
    std::string row(int y) const
    {
        // Reads the surface directly, so a wrong picture points at the drawing calls and not at
        // GetPixel.
        const wingdi::Surface *surface = wingdi::drawingSurface(dc);
        std::string            text;
        for (int x = 0; x < surface->width(); ++x) {
            const COLORREF c = surface->pixel(x, y);
            text += c == 0 ? '.' : c == RGB(255, 0, 0) ? 'r' : c == RGB(0, 255, 0) ? 'g'
                  : c == RGB(255, 255, 255) ? 'w' : '?';
        }
        return text;
    }

    HDC     dc;
    HBITMAP bitmap;
    void   *previous;
};

TEST(DrawTest, FillRectFillsWithTheBrushAndNothingElse)
{
    // Taken before the canvas exists; the inner scope then destroys the canvas before the count is
    // compared, so a leaked DC, bitmap or brush would show.
    const int live = wingdi::ObjectTestHook::liveCount();
    {
        Canvas canvas;
        HBRUSH red  = CreateSolidBrush(RGB(255, 0, 0));
        // Right and bottom are exclusive: {2, 1, 5, 3} covers columns 2 to 4 of rows 1 and 2,
        // which is why row 3 stays black.
        RECT   rect = {2, 1, 5, 3};
        EXPECT_NE(0, FillRect(canvas.dc, &rect, red));
        EXPECT_EQ("..........", canvas.row(0));
        EXPECT_EQ("..rrr.....", canvas.row(1));
        EXPECT_EQ("..rrr.....", canvas.row(2));
        EXPECT_EQ("..........", canvas.row(3));

        // The hollow brush, a handle that is no brush, no rectangle or a
        // dead DC draw nothing.
        RECT all = {0, 0, 10, 6};
        EXPECT_EQ(0, FillRect(canvas.dc, &all,
                              static_cast<HBRUSH>(GetStockObject(NULL_BRUSH))));
        // A live handle of the wrong kind: the cast gets it past the compiler, so the call itself
        // has to check the object's type.
        EXPECT_EQ(0, FillRect(canvas.dc, &all, reinterpret_cast<HBRUSH>(canvas.bitmap)));
        EXPECT_EQ(0, FillRect(canvas.dc, nullptr, red));
        EXPECT_EQ(0, FillRect(reinterpret_cast<HDC>(0x10), &all, red));
        EXPECT_EQ("..rrr.....", canvas.row(1));
        EXPECT_TRUE(DeleteObject(red));
    }
    EXPECT_EQ(live, wingdi::ObjectTestHook::liveCount());
}

TEST(DrawTest, RectangleFillsWithTheSelectedBrushAndFramesWithThePen)
{
    Canvas canvas;
    // The stock white brush and black pen at first.
    EXPECT_TRUE(Rectangle(canvas.dc, 0, 0, 4, 4));
    // The black frame cannot be seen on the black bitmap. Of columns 0 to 3 only the interior, 1
    // and 2, turns white in row 1.
    EXPECT_EQ("..........", canvas.row(0));
    EXPECT_EQ(".ww.......", canvas.row(1));

    HPEN  green = CreatePen(PS_SOLID, 2, RGB(0, 255, 0));
    void *old   = SelectObject(canvas.dc, green);
    EXPECT_EQ(GetStockObject(BLACK_PEN), old);
    HBRUSH red      = CreateSolidBrush(RGB(255, 0, 0));
    void  *oldBrush = SelectObject(canvas.dc, red);
    EXPECT_TRUE(Rectangle(canvas.dc, 3, 0, 8, 6));
    // The pen is 2 wide and its frame lies wholly inside the rectangle. Columns 3 to 7 are
    // covered, so rows 0 and 1 are all green, and in row 2 two green pixels on each side leave one
    // red one, at column 5.
    EXPECT_EQ("...ggggg..", canvas.row(0));
    EXPECT_EQ(".wwggggg..", canvas.row(1));
    EXPECT_EQ(".wwggrgg..", canvas.row(2));
    EXPECT_EQ("...ggggg..", canvas.row(5));

    // A null pen frames nothing; the hollow brush fills nothing.
    HPEN none = CreatePen(PS_NULL, 1, 0);
    SelectObject(canvas.dc, none);
    SelectObject(canvas.dc, GetStockObject(NULL_BRUSH));
    EXPECT_TRUE(Rectangle(canvas.dc, 0, 0, 10, 6));
    // The call still succeeds, and the row keeps its earlier picture although the rectangle
    // covered the whole bitmap.
    EXPECT_EQ(".wwggrgg..", canvas.row(2));

    // SelectObject returns the object it replaces, here the null pen. Pens and brushes are put
    // back before they are deleted, as a selected object must not be deleted.
    EXPECT_EQ(none, SelectObject(canvas.dc, old));
    SelectObject(canvas.dc, oldBrush);
    EXPECT_TRUE(DeleteObject(green));
    EXPECT_TRUE(DeleteObject(none));
    EXPECT_TRUE(DeleteObject(red));
    EXPECT_EQ(nullptr, CreatePen(3, 1, 0));
    EXPECT_FALSE(Rectangle(reinterpret_cast<HDC>(0x10), 0, 0, 1, 1));
}

TEST(DrawTest, RoundRegionsBelongToTheirWindow)
{
    WNDCLASSW wc     = {};
    wc.lpfnWndProc   = &DefWindowProcW;
    wc.lpszClassName = u"DrawTestWindow";
    RegisterClassW(&wc);
    HWND window = CreateWindowExW(0, u"DrawTestWindow", u"", 0, 0, 0, 50, 40, nullptr, nullptr,
                                  nullptr, nullptr);
    // Counted after the window is made, so only the regions below change the number.
    const int live = wingdi::ObjectTestHook::liveCount();
    // SetWindowRgn takes the region over on success, so the test keeps no handle to it and must
    // not delete it.
    EXPECT_EQ(1, SetWindowRgn(window, CreateRoundRectRgn(0, 0, 50, 40, 8, 8), TRUE));
    HRGN copy = CreateRectRgn(0, 0, 0, 0);
    // GetWindowRgn copies into a region the caller already has, so `copy` stays the test's own.
    // Corners of 8 by 8 make the shape complex; the corners of 0 further down make it a simple
    // rectangle.
    EXPECT_EQ(COMPLEXREGION, GetWindowRgn(window, copy));
    EXPECT_EQ(50, wingdi::objectOf(copy)->region.right);
    EXPECT_EQ(8, wingdi::objectOf(copy)->corner.y);
    EXPECT_EQ(1, SetWindowRgn(window, CreateRoundRectRgn(0, 0, 50, 40, 0, 0), TRUE));
    EXPECT_EQ(SIMPLEREGION, GetWindowRgn(window, copy));
    // The two are `copy` and the window's second region; a first region left alive would make it
    // three.
    EXPECT_EQ(live + 2, wingdi::ObjectTestHook::liveCount());  // the first region went
    DestroyWindow(window);
    EXPECT_EQ(live + 1, wingdi::ObjectTestHook::liveCount());  // and the second with it
    DeleteObject(copy);
    EXPECT_EQ(live, wingdi::ObjectTestHook::liveCount());
}

TEST(DrawTest, FillsRectanglesOfAMemoryBitmapAndReadsThemBack)
{
    HDC     screen = GetDC(nullptr);
    HDC     dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 40, 30);
    ASSERT_NE(nullptr, SelectObject(dc, bitmap));

    HBRUSH red = CreateSolidBrush(RGB(200, 10, 20));
    ASSERT_NE(nullptr, red);
    EXPECT_EQ(DWORD(OBJ_BRUSH), GetObjectType(red));
    RECT box = {5, 5, 10, 8};
    EXPECT_NE(0, FillRect(dc, &box, red));
    // The first and last pixels inside {5, 5, 10, 8} are (5, 5) and (9, 7); the next two checks
    // step one pixel past the right and bottom edges.
    EXPECT_EQ(RGB(200, 10, 20), GetPixel(dc, 5, 5));
    EXPECT_EQ(RGB(200, 10, 20), GetPixel(dc, 9, 7));
    EXPECT_EQ(RGB(0, 0, 0), GetPixel(dc, 10, 7)) << "right edge excluded";
    EXPECT_EQ(RGB(0, 0, 0), GetPixel(dc, 9, 8)) << "bottom edge excluded";

    RECT all = {-5, -5, 100, 100};  // clipped to the bitmap
    EXPECT_NE(0, FillRect(dc, &all, reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH))));
    EXPECT_EQ(RGB(255, 255, 255), GetPixel(dc, 39, 29));
    FillRect(dc, &box, reinterpret_cast<HBRUSH>(GetStockObject(NULL_BRUSH)));
    EXPECT_EQ(RGB(255, 255, 255), GetPixel(dc, 5, 5)) << "the null brush paints nothing";

    // Valid columns are 0 to 39, so 40 and -1 are the nearest ones outside.
    EXPECT_EQ(CLR_INVALID, GetPixel(dc, 40, 0));
    EXPECT_EQ(CLR_INVALID, GetPixel(dc, -1, 0));
    EXPECT_EQ(0, FillRect(nullptr, &box, red));
    EXPECT_TRUE(DeleteObject(red));
    EXPECT_EQ(0, FillRect(dc, &box, red)) << "a deleted brush";

    // The DC goes first, which releases the bitmap selected into it, so the bitmap can then be
    // deleted without selecting the old one back.
    DeleteDC(dc);
    DeleteObject(bitmap);
    ReleaseDC(nullptr, screen);
}

}  // close unnamed namespace
}  // close namespace wingdi_draw_test

TEST(DrawTest, CombiningRegionsKeepsTheBoundsAndTellsTheKind)
{
    const auto rect = [](int l, int t, int r, int b) { return CreateRectRgn(l, t, r, b); };
    // Each row carries its own line number, because the checks in the loop are shared and their
    // own position would not tell which row failed. In the rows, touching rectangles such as {0,
    // 0, 10, 10} and {10, 0, 20, 10} join into a simple region, while overlapping ones offset from
    // each other leave a shape that only its bounds describe.
    const struct {
        int  line;
        RECT a;
        RECT b;
        int  mode;
        int  kind;
        RECT bounds;
    } cases[] = {
        {__LINE__, {0, 0, 10, 10}, {5, 5, 20, 20}, RGN_AND, SIMPLEREGION, {5, 5, 10, 10}},
        {__LINE__, {0, 0, 10, 10}, {20, 20, 30, 30}, RGN_AND, NULLREGION, {0, 0, 0, 0}},
        {__LINE__, {0, 0, 10, 10}, {5, 5, 20, 20}, RGN_OR, COMPLEXREGION, {0, 0, 20, 20}},
        {__LINE__, {0, 0, 10, 10}, {10, 0, 20, 10}, RGN_OR, SIMPLEREGION, {0, 0, 20, 10}},
        {__LINE__, {0, 0, 10, 10}, {2, 2, 4, 4}, RGN_OR, SIMPLEREGION, {0, 0, 10, 10}},
        {__LINE__, {0, 0, 10, 10}, {0, 0, 10, 4}, RGN_DIFF, SIMPLEREGION, {0, 4, 10, 10}},
        {__LINE__, {0, 0, 10, 10}, {2, 2, 4, 4}, RGN_DIFF, COMPLEXREGION, {0, 0, 10, 10}},
        {__LINE__, {2, 2, 4, 4}, {0, 0, 10, 10}, RGN_DIFF, NULLREGION, {0, 0, 0, 0}},
        {__LINE__, {0, 0, 10, 10}, {0, 0, 10, 10}, RGN_XOR, NULLREGION, {0, 0, 0, 0}},
        {__LINE__, {0, 0, 10, 10}, {5, 5, 20, 20}, RGN_XOR, COMPLEXREGION, {0, 0, 20, 20}},
        {__LINE__, {3, 4, 5, 6}, {0, 0, 1, 1}, RGN_COPY, SIMPLEREGION, {3, 4, 5, 6}},
    };
    for (const auto &c : cases) {
        HRGN a = rect(c.a.left, c.a.top, c.a.right, c.a.bottom);
        HRGN b = rect(c.b.left, c.b.top, c.b.right, c.b.bottom);
        HRGN d = rect(0, 0, 0, 0);
        EXPECT_EQ(c.kind, CombineRgn(d, a, b, c.mode)) << "line " << c.line;
        const RECT got = wingdi::objectOf(d)->region;
        EXPECT_EQ(c.bounds.left, got.left) << "line " << c.line;
        EXPECT_EQ(c.bounds.top, got.top) << "line " << c.line;
        EXPECT_EQ(c.bounds.right, got.right) << "line " << c.line;
        EXPECT_EQ(c.bounds.bottom, got.bottom) << "line " << c.line;
        // The destination may be a source.
        EXPECT_EQ(c.kind, CombineRgn(a, a, b, c.mode)) << "line " << c.line;
        DeleteObject(a);
        DeleteObject(b);
        DeleteObject(d);
    }

    HRGN round = CreateRoundRectRgn(0, 0, 10, 10, 4, 4);
    HRGN inner = rect(2, 2, 4, 4);
    HRGN out   = rect(0, 0, 0, 0);
    EXPECT_EQ(COMPLEXREGION, CombineRgn(out, round, inner, RGN_OR)) << "a round corner stays";
    // A brush serves as a live handle that is no region.
    HBRUSH brush = CreateSolidBrush(0);
    EXPECT_EQ(0, CombineRgn(out, round, reinterpret_cast<HRGN>(brush), RGN_AND));
    EXPECT_EQ(0, CombineRgn(out, round, inner, 6)) << "no such mode";
    EXPECT_EQ(0, CombineRgn(out, nullptr, inner, RGN_OR));

    // Moves {2, 2, 4, 4} to {12, 0, 14, 2}; the later checks count from this position.
    EXPECT_EQ(SIMPLEREGION, OffsetRgn(inner, 10, -2));
    EXPECT_EQ(12, wingdi::objectOf(inner)->region.left);
    EXPECT_EQ(0, wingdi::objectOf(inner)->region.top);
    EXPECT_EQ(COMPLEXREGION, OffsetRgn(round, 1, 1));
    EXPECT_EQ(0, OffsetRgn(reinterpret_cast<HRGN>(brush), 1, 1));
    EXPECT_EQ(0, OffsetRgn(nullptr, 1, 1));
    EXPECT_EQ(0, OffsetRgn(inner, 2147483647, 0)) << "beyond the coordinate space";
    // The top edge is at 0, so this move would put it at -2^27 - 1.
    EXPECT_EQ(0, OffsetRgn(inner, 0, -134217729));
    EXPECT_EQ(12, wingdi::objectOf(inner)->region.left) << "a refused move changes nothing";
    // The right edge is at 14, so it lands exactly on 134217727, which is 2^27 - 1, and the move
    // is accepted.
    EXPECT_EQ(SIMPLEREGION, OffsetRgn(inner, 134217727 - 14, 0)) << "up to its last point";
    HRGN empty = rect(0, 0, 0, 0);
    // An empty region has nothing to move, yet the call succeeds and reports its kind; 0 is kept
    // for failure.
    EXPECT_EQ(NULLREGION, OffsetRgn(empty, 5, 5));
    for (HGDIOBJ h : {HGDIOBJ(round), HGDIOBJ(inner), HGDIOBJ(out), HGDIOBJ(brush),
                      HGDIOBJ(empty)}) {
        DeleteObject(h);
    }
}
