#include <wingdi_blit.h>

#include <wingdi_failure.h>
#include <wingdi_surface.h>

#include <algorithm>
#include <vector>

BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop)
{
    wingdi::DcTextState destinationState;
    wingdi::DcTextState sourceState;
    if (rop != SRCCOPY || !wingdi::textStateOf(hdc, &destinationState)
        || !wingdi::textStateOf(hdcSrc, &sourceState)
        || wingdi::takeFailure(wingdi::GdiCall::e_BIT_BLT)) {
        return FALSE;
    }
    const wingdi::Surface *source = wingdi::drawingSurface(hdcSrc);
    if (!source) {
        return FALSE;
    }
    wingdi::Surface *target = wingdi::drawingSurface(hdc);
    if (!target || cx <= 0 || cy <= 0) {
        return TRUE;
    }
    // Only the columns and rows inside both surfaces take part.
    const long firstColumn = std::max({0L, -long(x1), -long(x)});
    const long endColumn   = std::min({long(cx), long(source->width()) - x1, long(target->width()) - x});
    const long firstRow    = std::max({0L, -long(y1), -long(y)});
    const long endRow      = std::min({long(cy), long(source->height()) - y1, long(target->height()) - y});
    if (firstColumn >= endColumn || firstRow >= endRow) {
        return TRUE;
    }
    // Read first, then write, so that overlapping rectangles of one surface
    // copy what was there before.
    std::vector<COLORREF> pixels;
    pixels.reserve(std::size_t(endColumn - firstColumn) * std::size_t(endRow - firstRow));
    for (long row = firstRow; row < endRow; ++row) {
        for (long column = firstColumn; column < endColumn; ++column) {
            pixels.push_back(source->pixel(int(x1 + column), int(y1 + row)));
        }
    }
    std::size_t at = 0;
    for (long row = firstRow; row < endRow; ++row) {
        for (long column = firstColumn; column < endColumn; ++column) {
            target->setPixel(int(x + column), int(y + row), pixels[at++]);
        }
    }
    return TRUE;
}
