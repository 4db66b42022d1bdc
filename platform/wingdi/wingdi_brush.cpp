/*
 * Makes solid brushes, fills rectangles of a DC's surface with them and reads single pixels back.
 * The object table knows a brush only by its type; its colour stays here in a map by handle, under
 * a mutex of its own. A fill therefore needs both a live object and a known colour.
 */
#include <wingdi_brush.h>

#include <wingdi_dc.h>
#include <wingdi_object.h>

#include <map>
#include <memory>
#include <mutex>

namespace {

// The colours of the brushes made here, by handle (an entry of a deleted
// brush is replaced when its address is reused).
std::mutex                      s_mutex;
std::map<const void *, COLORREF> s_colours;

bool colourOf(HBRUSH brush, COLORREF *colour)
{
    // The stock brushes are known by handle, as only `CreateSolidBrush` adds to the map.
    if (brush == reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH))) {
        *colour = RGB(255, 255, 255);
        return true;
    }
    if (brush == reinterpret_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))) {
        *colour = RGB(0, 0, 0);
        return true;
    }
    std::lock_guard<std::mutex> guard(s_mutex);
    auto found = s_colours.find(brush);
    if (found == s_colours.end()) {
        return false;
    }
    *colour = found->second;
    return true;
}

}  // close unnamed namespace

HBRUSH CreateSolidBrush(COLORREF color)
{
    auto object = std::make_unique<wingdi::GdiObject>();
    object->type = OBJ_BRUSH;
    HGDIOBJ handle = wingdi::addObject(std::move(object));
    if (handle) {
        std::lock_guard<std::mutex> guard(s_mutex);
        // Drops the top byte: 0x020000FF is kept as 0x000000FF.
        s_colours[handle] = color & 0x00FFFFFF;
    }
    return reinterpret_cast<HBRUSH>(handle);
}

int FillRect(HDC hDC, const RECT *lprc, HBRUSH hbr)
{
    wingdi::Surface *surface = wingdi::drawTarget(hDC);
    if (!surface || !lprc) {
        return 0;
    }
    // Must come before the colour lookup, which has no colour for this brush and would turn the
    // success into a 0.
    if (hbr == reinterpret_cast<HBRUSH>(GetStockObject(NULL_BRUSH))) {
        return 1;
    }
    COLORREF colour = 0;
    // The object is checked first because the map still holds the colours of deleted brushes.
    if (!wingdi::objectOf(hbr) || !colourOf(hbr, &colour)) {
        return 0;
    }
    surface->fill(*lprc, colour);
    return 1;
}

COLORREF GetPixel(HDC hdc, int x, int y)
{
    wingdi::Surface *surface = wingdi::drawTarget(hdc);
    if (!surface || x < 0 || y < 0 || x >= surface->width() || y >= surface->height()) {
        return CLR_INVALID;
    }
    return surface->pixel(x, y);
}
