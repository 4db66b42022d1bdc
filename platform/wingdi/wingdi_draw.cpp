/*
 * Implements brushes, pens, rectangle drawing and an approximate region algebra over the objects
 * that wingdi::objectOf and wingdi::addObject manage. Drawing calls look up the DC's surface and
 * reduce their work to solid fills. Region calls turn stored objects into Shape values, combine
 * those and write the result back. A result that is not one exact rectangle is stored as its
 * bounds plus a positive corner, which is how its complexity survives until the next call.
 */
#include <wingdi_draw.h>

#include <wingdi_metafile.h>

#include <wingdi_dc.h>
#include <wingdi_object.h>

#include <winuser_rectutil.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>

namespace {

using winuser::RectUtil;

// The colour `brush` fills with; false for the hollow stock brush or a
// handle that is not a brush.
bool fillColour(COLORREF *colour, HGDIOBJ brush)
{
    // The hollow brush is told apart by its handle, not by its type. On false the caller's colour
    // is left as it was.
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

// Both handles are checked before anything is written, so an error leaves the destination as it
// was. A corner counts as rounded when both its sizes are positive: (8, 0) still gives
// SIMPLEREGION.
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

bool contains(const RECT &outer, const RECT &inner)
{
    return outer.left <= inner.left && outer.top <= inner.top && inner.right <= outer.right
           && inner.bottom <= outer.bottom;
}

// A region's shape as the layer keeps it.
struct Shape {
    // The exact shape when `complex` is false, otherwise its bounds.
    RECT  rect{};
    POINT corner{};
    bool  complex = false;  // not one exact rectangle
};

// An empty rectangle becomes all zeros and is not complex, whatever its corner.
Shape shapeOf(const wingdi::GdiObject &region)
{
    Shape shape;
    shape.rect    = RectUtil::isEmpty(region.region) ? RECT{} : region.region;
    shape.corner  = region.corner;
    shape.complex = !RectUtil::isEmpty(shape.rect) && region.corner.x > 0 && region.corner.y > 0;
    return shape;
}

// Whether two plain rectangles side by side make one rectangle.
bool joinsExactly(const RECT &a, const RECT &b)
{
    // Touching and overlapping both count. {0, 0, 10, 10} and {10, 0, 20, 10} share their rows and
    // 10 >= 10, so they join; a second one starting at 11 would leave a gap.
    const bool rows    = a.top == b.top && a.bottom == b.bottom
                      && a.right >= b.left && b.right >= a.left;
    const bool columns = a.left == b.left && a.right == b.right
                         && a.bottom >= b.top && b.bottom >= a.top;
    return rows || columns;
}

// The containment shortcuts need a plain outer shape: a complex one may have gaps within its
// bounds that the inner shape would fill.
Shape unite(const Shape &a, const Shape &b)
{
    if (RectUtil::isEmpty(a.rect)) {
        return b;
    }
    if (RectUtil::isEmpty(b.rect)) {
        return a;
    }
    if (!a.complex && contains(a.rect, b.rect)) {
        return a;
    }
    if (!b.complex && contains(b.rect, a.rect)) {
        return b;
    }
    Shape result;
    result.rect    = RectUtil::boundingUnion(a.rect, b.rect);
    result.complex = a.complex || b.complex || !joinsExactly(a.rect, b.rect);
    return result;
}

// A plain rectangle around the other shape cuts nothing off, so that shape is returned whole and
// keeps its rounded corner. Any other overlap with a complex shape counts as complex, even where
// it might be an exact rectangle.
Shape intersect(const Shape &a, const Shape &b)
{
    Shape result;
    result.rect = RectUtil::intersection(a.rect, b.rect);
    if (RectUtil::isEmpty(result.rect)) {
        return Shape();
    }
    if (!b.complex && contains(b.rect, a.rect)) {
        return a;
    }
    if (!a.complex && contains(a.rect, b.rect)) {
        return b;
    }
    result.complex = a.complex || b.complex;
    return result;
}

Shape subtract(const Shape &a, const Shape &b)
{
    const RECT common = RectUtil::intersection(a.rect, b.rect);
    if (RectUtil::isEmpty(common)) {
        return a;
    }
    if (!b.complex && contains(b.rect, a.rect)) {
        return Shape();
    }
    // The cut changes the outline, so the old corner no longer describes it. The bounds stay those
    // of `a` unless a band case below shrinks them.
    Shape result = a;
    result.corner = POINT{};
    if (!a.complex && !b.complex) {
        // A band across the whole of one side leaves one rectangle.
        RECT r = a.rect;
        // Taking {0, 0, 10, 4} from {0, 0, 10, 10} removes the full width from the top, so `top`
        // becomes 4 and {0, 4, 10, 10} remains. A band in the middle touches neither end and falls
        // through to the complex result.
        if (common.left == r.left && common.right == r.right) {
            if (common.top == r.top) {
                r.top = common.bottom;
                result.rect = r;
                return result;
            }
            if (common.bottom == r.bottom) {
                r.bottom = common.top;
                result.rect = r;
                return result;
            }
        }
        if (common.top == r.top && common.bottom == r.bottom) {
            if (common.left == r.left) {
                r.left = common.right;
                result.rect = r;
                return result;
            }
            if (common.right == r.right) {
                r.right = common.left;
                result.rect = r;
                return result;
            }
        }
    }
    result.complex = true;
    return result;
}

Shape exclusiveOr(const Shape &a, const Shape &b)
{
    // Without an overlap nothing cancels out, so the result is the union.
    if (RectUtil::isEmpty(RectUtil::intersection(a.rect, b.rect))) {
        return unite(a, b);
    }
    if (!a.complex && !b.complex && std::equal(&a.rect.left, &a.rect.left + 4, &b.rect.left)) {
        return Shape();
    }
    if (!a.complex && !b.complex && (contains(a.rect, b.rect) || contains(b.rect, a.rect))) {
        return contains(a.rect, b.rect) ? subtract(a, b) : subtract(b, a);
    }
    Shape result;
    // A partial overlap leaves pieces on both sides: {0, 0, 10, 10} and {5, 0, 15, 10} leave
    // columns 0 to 5 and 10 to 15, kept as {0, 0, 15, 10} and marked complex.
    result.rect    = RectUtil::boundingUnion(a.rect, b.rect);
    result.complex = true;
    return result;
}

int kindOf(const Shape &shape)
{
    if (RectUtil::isEmpty(shape.rect)) {
        return NULLREGION;
    }
    return shape.complex ? COMPLEXREGION : SIMPLEREGION;
}

wingdi::GdiObject *regionOf(HRGN handle)
{
    wingdi::GdiObject *object = wingdi::objectOf(handle);
    return object && object->type == OBJ_REGION ? object : nullptr;
}

}  // close unnamed namespace

void wingdi::installRegionFunctions()
{
    static std::once_flag s_once;
    // Both region constructors call this each time. Threads that arrive during the first call wait
    // for it, so no region is created before the functions are in place.
    std::call_once(s_once, [] {
        winuser::RegionFunctions::install(&releaseRegion, &copyRegion);
    });
}

int CombineRgn(HRGN hrgnDst, HRGN hrgnSrc1, HRGN hrgnSrc2, int iMode)
{
    wingdi::GdiObject *destination = regionOf(hrgnDst);
    wingdi::GdiObject *first       = regionOf(hrgnSrc1);
    // RGN_COPY ignores hrgnSrc2, which may then be null; using the first source in its place lets
    // the shared check and shapeOf run unchanged.
    wingdi::GdiObject *second      = iMode == RGN_COPY ? first : regionOf(hrgnSrc2);
    if (!destination || !first || !second) {
        return 0;
    }
    // Copies taken before the destination is written, which is what lets it be one of the sources.
    const Shape a = shapeOf(*first);
    const Shape b = shapeOf(*second);
    Shape       result;
    switch (iMode) {
      case RGN_AND: result = intersect(a, b); break;
      case RGN_OR: result = unite(a, b); break;
      case RGN_XOR: result = exclusiveOr(a, b); break;
      case RGN_DIFF: result = subtract(a, b); break;
      case RGN_COPY: result = a; break;
      default: return 0;
    }
    destination->region = result.rect;
    destination->corner = result.complex ? result.corner : POINT{};
    // Without a positive corner, shapeOf would read this result back as a plain rectangle in the
    // next call.
    if (result.complex && (result.corner.x <= 0 || result.corner.y <= 0)) {
        // Remembered as complex through a token corner of 1 x 1.
        destination->corner = POINT{1, 1};
    }
    return kindOf(result);
}

// Whether `edge + offset` stays in the drawing coordinate space (27 bits
// and a sign), where a region must lie.
static bool offsetEdgeInRange(LONG edge, int offset)
{
    // Summed in 64 bits, because the edge plus the offset can exceed 32. An edge may land on
    // 134217727 but not on 134217728.
    const std::int64_t moved = std::int64_t(edge) + offset;
    return moved >= -(std::int64_t(1) << 27) && moved < (std::int64_t(1) << 27);
}

int OffsetRgn(HRGN hrgn, int x, int y)
{
    wingdi::GdiObject *region = regionOf(hrgn);
    if (!region) {
        return 0;
    }
    // An empty region has no edges to test or move; it reports NULLREGION for any offset.
    if (!RectUtil::isEmpty(region->region)) {
        const RECT &r = region->region;
        if (!offsetEdgeInRange(r.left, x) || !offsetEdgeInRange(r.right, x)
            || !offsetEdgeInRange(r.top, y) || !offsetEdgeInRange(r.bottom, y)) {
            return 0;   // out of the coordinate space: ERROR, the region unchanged
        }
        region->region.left += x;
        region->region.right += x;
        region->region.top += y;
        region->region.bottom += y;
    }
    return kindOf(shapeOf(*region));
}

HBRUSH CreateSolidBrush(COLORREF color)
{
    auto object    = std::make_unique<wingdi::GdiObject>();
    object->type   = OBJ_BRUSH;
    // Keeps the three colour bytes and drops the top one: 0xFF0000FF is stored as 0x000000FF.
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
    // Negative widths count as 1 too.
    object->penWidth = std::max(1, cWidth);
    object->colour   = color & 0x00FFFFFF;
    return static_cast<HPEN>(wingdi::addObject(std::move(object)));
}

int FillRect(HDC hDC, const RECT *lprc, HBRUSH hbr)
{
    COLORREF colour = 0;
    // The selected brush is looked up just to learn whether the DC is live; the fill uses `hbr`.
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
    // The corners may come in any order; sorting them lets the frame strips be measured inward
    // from the true edges.
    const RECT area = {std::min(left, right), std::min(top, bottom), std::max(left, right),
                       std::max(top, bottom)};
    COLORREF   colour = 0;
    if (fillColour(&colour, wingdi::selectedObject(hdc, OBJ_BRUSH))) {
        target->fill(area, colour);
    }
    const wingdi::GdiObject *pen = wingdi::objectOf(wingdi::selectedObject(hdc, OBJ_PEN));
    if (pen && pen->penStyle != PS_NULL) {
        const int w = pen->penWidth;
        // The frame is drawn after the fill, so it stays on top. With rows 10 to 40 and a pen 3
        // wide, the top strip covers 10 to 13 and the bottom one 37 to 40. The strips overlap at
        // the corners, in the same colour.
        target->fill({area.left, area.top, area.right, area.top + w}, pen->colour);
        target->fill({area.left, area.bottom - w, area.right, area.bottom}, pen->colour);
        target->fill({area.left, area.top, area.left + w, area.bottom}, pen->colour);
        target->fill({area.right - w, area.top, area.right, area.bottom}, pen->colour);
    }
    return TRUE;
}

HRGN CreateRectRgn(int x1, int y1, int x2, int y2)
{
    wingdi::installRegionFunctions();  // a window given it releases it
    auto object    = std::make_unique<wingdi::GdiObject>();
    object->type   = OBJ_REGION;
    object->region = RECT{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
    return static_cast<HRGN>(wingdi::addObject(std::move(object)));
}

HRGN CreateRoundRectRgn(int x1, int y1, int x2, int y2, int w, int h)
{
    wingdi::installRegionFunctions();
    auto object    = std::make_unique<wingdi::GdiObject>();
    object->type   = OBJ_REGION;
    object->region = RECT{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
    // Negative sizes become 0, and with either size at 0 the region counts as a plain rectangle.
    object->corner = POINT{std::max(0, w), std::max(0, h)};
    return static_cast<HRGN>(wingdi::addObject(std::move(object)));
}

COLORREF GetPixel(HDC hdc, int x, int y)
{
    wingdi::Surface *surface = wingdi::drawingSurface(hdc);
    // Valid columns run from 0 to width - 1, so x equal to the width is already outside; rows work
    // the same way.
    if (!surface || x < 0 || y < 0 || x >= surface->width() || y >= surface->height()) {
        return CLR_INVALID;
    }
    return surface->pixel(x, y);
}
