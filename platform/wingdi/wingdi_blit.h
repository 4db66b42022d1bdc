#ifndef INCLUDED_WINGDI_BLIT
#define INCLUDED_WINGDI_BLIT

// Copies of pixels between device contexts, one to one (`BitBlt`) or
// stretched (`StretchBlt`, each destination pixel taking the nearest source
// pixel whatever the DC's stretch mode).
//
// `BitBlt` with `SRCCOPY` copies a rectangle from where one DC draws to
// where another draws: a window's client surface, the screen, or a memory
// DC's selected bitmap.  Only the part inside both surfaces is copied; the
// rest of the destination keeps its pixels.  Copying within one surface
// copies as if through a separate buffer.
//
// Thread safety: any thread; one DC is used by one thread at a time.
//
//   HDC memory = CreateCompatibleDC(nullptr);
//   HBITMAP bitmap = CreateCompatibleBitmap(screen, 3, 2);
//   HGDIOBJ old = SelectObject(memory, bitmap);
//   BitBlt(memory, 0, 0, 3, 2, screen, 10, 20, SRCCOPY);   // screen pixels at (10, 20)
//   SelectObject(memory, old);

#include <wingdi_dc.h>

#include <winbase_types.h>

inline constexpr DWORD SRCCOPY = 0x00CC0020;

// Copies the `cx` x `cy` pixels at (`x1`, `y1`) of `hdcSrc` to (`x`, `y`)
// of `hdc` (see above).  FALSE for a DC that is not live, a source that
// draws nowhere (a printer or a recording) or another raster operation;
// a metafile recording records the copy (wingdi_metafile.h); TRUE without
// drawing for another destination that draws nowhere or sizes that are not
// positive.
BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop);

// The same, the `wSrc` x `hSrc` source pixels at (`xSrc`, `ySrc`) stretched
// or shrunk onto the `wDest` x `hDest` destination rectangle.
BOOL StretchBlt(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc, int xSrc,
                int ySrc, int wSrc, int hSrc, DWORD rop);

#endif
