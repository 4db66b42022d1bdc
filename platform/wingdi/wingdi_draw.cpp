#include <wingdi_draw.h>

#include <wingdi_metafile.h>

#include <wingdi_dc.h>
#include <wingdi_object.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace {

// The colour `brush` fills with; false for the hollow stock brush or a
// handle that is not a brush.
bool fillColour(COLORREF *colour, HGDIOBJ brush)
{
    const wingdi::GdiObject *object = wingdi::objectOf(brush);
    if (!object || object->type != OBJ_BRUSH || brush == GetStockObject(NULL_BRUSH)) {
        return false;
    }
    *colour = object->colour;
    return true;
}

void releaseRegion(HRGN region)
{
    DeleteObject(region);
}

int copyRegion(HRGN destination, HRGN source)
{
    wingdi::GdiObject       *to   = wingdi::objectOf(destination);
    const wingdi::GdiObject *from = wingdi::objectOf(source);
    if (!to || !from || to->type != OBJ_REGION || from->type != OBJ_REGION) {
        return 0;  // ERROR
    }
    to->region = from->region;
    to->corner = from->corner;
    if (from->region.right <= from->region.left || from->region.bottom <= from->region.top) {
        return NULLREGION;
    }
    return (from->corner.x > 0 && from->corner.y > 0) ? COMPLEXREGION : SIMPLEREGION;
}

void installRegionFunctions()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        winuser::RegionFunctions::install(&releaseRegion, &copyRegion);
    });
}

}  // close unnamed namespace

HBRUSH CreateSolidBrush(COLORREF color)
{
    auto object    = std::make_unique<wingdi::GdiObject>();
    object->type   = OBJ_BRUSH;
    object->colour = color & 0x00FFFFFF;
    return static_cast<HBRUSH>(wingdi::addObject(std::move(object)));
}

HPEN CreatePen(int iStyle, int cWidth, COLORREF color)
{
    if (iStyle != PS_SOLID && iStyle != PS_NULL) {
        return nullptr;
    }
    auto object      = std::make_unique<wingdi::GdiObject>();
    object->type     = OBJ_PEN;
    object->penStyle = iStyle;
    object->penWidth = std::max(1, cWidth);
    object->colour   = color & 0x00FFFFFF;
    return static_cast<HPEN>(wingdi::addObject(std::move(object)));
}

int FillRect(HDC hDC, const RECT *lprc, HBRUSH hbr)
{
    COLORREF colour = 0;
    if (!lprc || !wingdi::selectedObject(hDC, OBJ_BRUSH) || !fillColour(&colour, hbr)) {
        return 0;
    }
    if (wingdi::Surface *target = wingdi::drawingSurface(hDC)) {
        target->fill(*lprc, colour);
    }
    wingdi::recordFill(hDC, *lprc, colour);  // nothing unless a recording
    return 1;
}

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom)
{
    if (!wingdi::selectedObject(hdc, OBJ_BRUSH)) {
        return FALSE;  // not a live DC
    }
    wingdi::Surface *target = wingdi::drawingSurface(hdc);
    if (!target) {
        return TRUE;  // a printer or a recording: nothing to see
    }
    const RECT area = {std::min(left, right), std::min(top, bottom), std::max(left, right),
                       std::max(top, bottom)};
    COLORREF   colour = 0;
    if (fillColour(&colour, wingdi::selectedObject(hdc, OBJ_BRUSH))) {
        target->fill(area, colour);
    }
    const wingdi::GdiObject *pen = wingdi::objectOf(wingdi::selectedObject(hdc, OBJ_PEN));
    if (pen && pen->penStyle != PS_NULL) {
        const int w = pen->penWidth;
        target->fill({area.left, area.top, area.right, area.top + w}, pen->colour);
        target->fill({area.left, area.bottom - w, area.right, area.bottom}, pen->colour);
        target->fill({area.left, area.top, area.left + w, area.bottom}, pen->colour);
        target->fill({area.right - w, area.top, area.right, area.bottom}, pen->colour);
    }
    return TRUE;
}

HRGN CreateRoundRectRgn(int x1, int y1, int x2, int y2, int w, int h)
{
    installRegionFunctions();
    auto object    = std::make_unique<wingdi::GdiObject>();
    object->type   = OBJ_REGION;
    object->region = RECT{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
    object->corner = POINT{std::max(0, w), std::max(0, h)};
    return static_cast<HRGN>(wingdi::addObject(std::move(object)));
}

COLORREF GetPixel(HDC hdc, int x, int y)
{
    wingdi::Surface *surface = wingdi::drawingSurface(hdc);
    if (!surface || x < 0 || y < 0 || x >= surface->width() || y >= surface->height()) {
        return CLR_INVALID;
    }
    return surface->pixel(x, y);
}
