#ifndef INCLUDED_WINGDI_DRAW
#define INCLUDED_WINGDI_DRAW

// Solid brushes and pens, filling and framing rectangles with them, and
// rounded-rectangle regions.
//
// Drawing follows the DC's selected brush and pen (wingdi_dc.h): the stock
// white brush and black one-pixel pen until others are selected; the stock
// `NULL_BRUSH` and `PS_NULL` pens draw nothing.  A rectangle covers
// [left, right) x [top, bottom); `Rectangle` fills it with the brush and
// draws the pen's frame inside its edges, `width` pixels wide (the layer
// does not centre thick pens on the edge).  Regions are kept as their
// bounding rectangle and corner ellipse; a window region made here is
// released with the window (this component installs winuser's region
// functions when it makes the first one).
//
// Thread safety: any thread; one DC or object at a time.
//
//   HBRUSH brush = CreateSolidBrush(RGB(255, 0, 0));
//   FillRect(dc, &rect, brush);
//   DeleteObject(brush);

#include <wingdi_surface.h>

#include <winuser_desktop.h>
#include <winuser_layered.h>
#include <winuser_paint.h>
#include <winuser_types.h>

struct HPEN__;
typedef HPEN__ *HPEN;

inline constexpr int PS_SOLID = 0;
inline constexpr int PS_NULL  = 5;

inline constexpr int NULLREGION    = 1;
inline constexpr int SIMPLEREGION  = 2;
inline constexpr int COMPLEXREGION = 3;

inline constexpr int RGN_AND  = 1;
inline constexpr int RGN_OR   = 2;
inline constexpr int RGN_XOR  = 3;
inline constexpr int RGN_DIFF = 4;
inline constexpr int RGN_COPY = 5;

// A brush of `color`.
HBRUSH CreateSolidBrush(COLORREF color);

// A pen of `iStyle` (`PS_SOLID` or `PS_NULL`; others: NULL), `cWidth`
// pixels wide (0 counts as 1) and `color`.
HPEN CreatePen(int iStyle, int cWidth, COLORREF color);

// Fills `lprc` (clipped to the DC's surface) with `hbr`'s colour (a
// metafile recording records the fill, wingdi_metafile.h); returns
// non-zero, 0 for a DC that is not live, a null rectangle or a handle that
// is not a brush.
int FillRect(HDC hDC, const RECT *lprc, HBRUSH hbr);

// Fills the rectangle with the selected brush and frames it with the
// selected pen; FALSE for a DC that is not live.
BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom);

// A region of the rectangle with corners rounded by ellipses `w` x `h`.
HRGN CreateRoundRectRgn(int x1, int y1, int x2, int y2, int w, int h);

// Replaces `hrgnDst` with the combination (`RGN_AND` ... `RGN_COPY`) of the
// sources (the destination may be one of them) and returns the kind of
// the result: `NULLREGION`, `SIMPLEREGION` when it is one exact rectangle,
// else `COMPLEXREGION`; 0 (ERROR, nothing changed) for a handle that is not
// a region or an unknown mode.  The layer keeps the bounding rectangle of
// what the exact operation gives (a rounded corner survives only where the
// result is that source unchanged).
int CombineRgn(HRGN hrgnDst, HRGN hrgnSrc1, HRGN hrgnSrc2, int iMode);

// Moves the region by (x, y): its kind, or 0 (ERROR, the region unchanged)
// for a handle that is not a region or a move that would take an edge out of
// the drawing coordinate space (-2^27 to 2^27 - 1).
int OffsetRgn(HRGN hrgn, int x, int y);

namespace wingdi {

// Gives winuser the release and copy functions of regions (once).
void installRegionFunctions();

}  // namespace wingdi

// The colour at (x, y) of the DC's surface; `CLR_INVALID` outside it or
// for a DC that does not draw.
COLORREF GetPixel(HDC hdc, int x, int y);

#endif
