#ifndef INCLUDED_WINGDI_BRUSH
#define INCLUDED_WINGDI_BRUSH

// Solid brushes, filling rectangles with them, and reading a pixel back:
// what a window draws its boxes and lines with.  A brush is a GDI object
// (`OBJ_BRUSH`; `DeleteObject` frees it, `SelectObject` selects it); the
// stock white and black brushes fill white and black, the null brush
// nothing.
//
// Thread safety: a DC and its objects are used by one thread at a time.
//
//   HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
//   RECT   box = {10, 10, 20, 20};
//   FillRect(memoryDc, &box, red);
//   COLORREF seen = GetPixel(memoryDc, 15, 15);
//   DeleteObject(red);

#include <wingdi_dc.h>
#include <wingdi_surface.h>

#include <winuser_desktop.h>
#include <winuser_types.h>

// A brush of `color`; NULL when no object can be made.
HBRUSH CreateSolidBrush(COLORREF color);

// Fills `lprc` (right and bottom excluded, clipped to the DC's surface)
// with `hbr`; non-zero on success, 0 for a DC that does not draw or an
// unknown brush.
int FillRect(HDC hDC, const RECT *lprc, HBRUSH hbr);

// The colour at (x, y) of the DC's surface; `CLR_INVALID` outside it or
// for a DC that does not draw.
COLORREF GetPixel(HDC hdc, int x, int y);

#endif
