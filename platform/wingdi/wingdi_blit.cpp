#include <wingdi_blit.h>

#include <wingdi_failure.h>
#include <wingdi_metafile.h>
#include <wingdi_surface.h>

namespace {

// The copy both transfers make: `cx` x `cy` destination pixels from the
// `cxSrc` x `cySrc` source pixels.
BOOL transfer(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, int cxSrc,
              int cySrc, DWORD rop, wingdi::GdiCall call)
{
    if (rop != SRCCOPY || !wingdi::dcObjectType(hdc) || !wingdi::dcObjectType(hdcSrc)
        || wingdi::takeFailure(call)) {
        return FALSE;
    }
    const wingdi::Surface *source = wingdi::drawingSurface(hdcSrc);
    if (!source) {
        return FALSE;
    }
    if (wingdi::recordingOf(hdc)) {
        // Nothing to record is no failure; a part too large to carry is.
        return cx <= 0 || cy <= 0 || cxSrc <= 0 || cySrc <= 0
                       || wingdi::recordStretch(hdc, x, y, cx, cy, *source, x1, y1, cxSrc, cySrc)
                   ? TRUE
                   : FALSE;
    }
    if (wingdi::Surface *target = wingdi::drawingSurface(hdc)) {
        wingdi::stretchPixels(target, x, y, cx, cy, *source, x1, y1, cxSrc, cySrc);
    }
    return TRUE;
}

}  // close unnamed namespace

BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop)
{
    return transfer(hdc, x, y, cx, cy, hdcSrc, x1, y1, cx, cy, rop, wingdi::GdiCall::e_BIT_BLT);
}

BOOL StretchBlt(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc, int xSrc,
                int ySrc, int wSrc, int hSrc, DWORD rop)
{
    return transfer(hdcDest, xDest, yDest, wDest, hDest, hdcSrc, xSrc, ySrc, wSrc, hSrc, rop,
                    wingdi::GdiCall::e_STRETCH_BLT);
}
