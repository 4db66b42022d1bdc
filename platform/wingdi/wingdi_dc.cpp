/*
 * Keeps the device contexts of the drawing layer: makes them, finds them by handle, stores their
 * settings and selected objects, and frees them. A handle is a number that keys one locked map of
 * `Dc` records. Every maker ends in `add`; every way of freeing takes the record out with `forget`
 * and then gives its bitmap back with `release`. The lock covers the map but not the records,
 * which is why a DC belongs to one thread at a time. The display settings at the end are answered
 * from the monitors and use no DC.
 */
#include <wingdi_dc.h>

#include <wingdi_failure.h>
#include <wingdi_handlenumbers.h>
#include <wingdi_object.h>
#include <wingdi_surface.h>

#include <winuser_paint.h>
#include <winuser_position.h>
#include <winuser_window.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace wingdi {


namespace {

// What the layer keeps of a live DC; the handle is only its number.
struct Dc {
    // The makers fill the first four members by position, as in `Dc{kind, width, height, dpi}`, so
    // their order matters; the rest start from their defaults.
    DcKind   kind;
    // The page size `GetDeviceCaps` reports. For a memory DC it follows the selected bitmap.
    int      width;
    int      height;
    int      dpi;
    // Set for window and paint DCs. It stays null for a screen DC, which is what `ReleaseDC`
    // matches a null window against.
    HWND     window     = nullptr;
    HGDIOBJ  bitmap     = nullptr;  // a memory DC's selected bitmap
    // Null: the stock system font (see `fontOf`).
    HGDIOBJ  font       = nullptr;
    // Null: the stock white brush.
    HGDIOBJ  brush      = nullptr;
    HGDIOBJ  pen        = nullptr;  // null: the stock black pen
    COLORREF background = RGB(255, 255, 255);
    COLORREF text       = 0;
    int      bkMode     = OPAQUE;
    RECT     bounds{};             // a metafile recording's frame
    std::vector<BYTE> records{};   // and what was drawn into it
    int      graphicsMode = GM_COMPATIBLE;
    int      stretchMode  = BLACKONWHITE;
    // The identity: x' = x and y' = y.
    XFORM    transform{1, 0, 0, 1, 0, 0};
    POINT    brushOrigin{};
    // These defaults pass `validAdjustment`, so what `GetColorAdjustment` gives at first can be
    // set again.
    COLORADJUSTMENT adjustment{24, 0, 0, 10000, 10000, 10000, 0, 10000, 0, 0, 0, 0};
    void (*onDelete)(HDC) = nullptr;  // what its maker does as it goes
};

std::mutex &dcLock()
{
    static std::mutex s_lock;
    return s_lock;
}

// The map is made on first use and never destroyed, so DC calls from other static destructors
// still find it. Touch it only with `dcLock` held.
std::map<HDC, std::unique_ptr<Dc>> &liveDcs()
{
    static auto *s_dcs = new std::map<HDC, std::unique_ptr<Dc>>;
    return *s_dcs;
}

// DC handles are multiples of 4 from 2^28 up, below 2^29 (winbase's
// handles, windows, objects and icons have numbers of their own).
HandleNumbers &dcNumbers()
{
    static HandleNumbers s_numbers(0x10000000, 0x20000000);  // under the lock
    return s_numbers;
}

// The live DC `hdc`, or null.  The DC stays valid while its one user
// thread does not free it.
Dc *liveDc(HDC hdc)
{
    std::lock_guard<std::mutex> guard(dcLock());
    auto                        found = liveDcs().find(hdc);
    return found == liveDcs().end() ? nullptr : found->second.get();
}

// Takes `hdc` out of the live set when it is a live DC of one of `kinds`.
std::unique_ptr<Dc> forget(HDC hdc, std::initializer_list<DcKind> kinds)
{
    // The kind check and the removal share one lock, so of two threads freeing the same handle
    // only one gets the record. A DC of another kind stays live.
    std::lock_guard<std::mutex> guard(dcLock());
    auto                        found = liveDcs().find(hdc);
    if (found == liveDcs().end()
        || std::find(kinds.begin(), kinds.end(), found->second->kind) == kinds.end()) {
        return nullptr;
    }
    // Moved out before the erase, which would otherwise destroy the record the caller still has to
    // release.
    std::unique_ptr<Dc> dc = std::move(found->second);
    liveDcs().erase(found);
    return dc;
}

// Gives the DC's selected bitmap back before the DC goes.
void release(std::unique_ptr<Dc> dc)
{
    GdiObject *bitmap = objectOf(dc->bitmap);
    if (bitmap && !isStock(dc->bitmap)) {
        // Without this the count would stay up and `SelectObject` would go on refusing the bitmap
        // to other memory DCs.
        --bitmap->selected;  // the stock bitmap is every memory DC's at once
    }
}

HDC add(std::unique_ptr<Dc> dc)
{
    std::lock_guard<std::mutex> guard(dcLock());
    // The test for a taken number reads the map directly because the lock is already held; calling
    // `liveDc` here would lock the same mutex twice.
    const HDC                   hdc = reinterpret_cast<HDC>(dcNumbers().next(
        [](std::uintptr_t n) { return liveDcs().count(reinterpret_cast<HDC>(n)) != 0; }));
    liveDcs()[hdc] = std::move(dc);
    return hdc;
}

HDC addDc(DcKind kind, int width, int height, int dpi, HWND window = nullptr)
{
    auto dc    = std::make_unique<Dc>(Dc{kind, width, height, dpi});
    dc->window = window;
    return add(std::move(dc));
}

// Where `dc` draws, or null.
Surface *targetOf(const Dc &dc)
{
    // The surface is looked up at each call and not kept in the DC, so the DC holds no surface
    // pointer that could outlive its window or bitmap. Printer DCs and recordings reach the
    // default.
    switch (dc.kind) {
      case DcKind::e_PAINT:
      case DcKind::e_WINDOW: return windowSurface(dc.window);
      case DcKind::e_SCREEN:
      case DcKind::e_DISPLAY: return screenSurface();
      case DcKind::e_MEMORY: {
        GdiObject *bitmap = objectOf(dc.bitmap);
        return bitmap ? bitmap->surface.get() : nullptr;
      }
      default: return nullptr;
    }
}

HGDIOBJ fontOf(const Dc &dc)
{
    return dc.font ? dc.font : GetStockObject(SYSTEM_FONT);
}

}  // close unnamed namespace

// For makers outside this file's window and screen calls: it takes a callback for `DeleteDC` in
// place of a window.
HDC makeDc(DcKind kind, int width, int height, int dpi, void (*onDelete)(HDC))
{
    auto dc      = std::make_unique<Dc>(Dc{kind, width, height, dpi});
    dc->onDelete = onDelete;
    return add(std::move(dc));
}

Surface *drawingSurface(HDC hdc)
{
    const Dc *dc = liveDc(hdc);
    return dc ? targetOf(*dc) : nullptr;
}

HGDIOBJ selectedObject(HDC hdc, DWORD type)
{
    const Dc *dc = liveDc(hdc);
    if (!dc) {
        return nullptr;
    }
    // Null settings are answered with the stock object, so a live DC always has a brush and a pen.
    // Fonts and bitmaps are not answered here.
    switch (type) {
      case OBJ_BRUSH: return dc->brush ? dc->brush : GetStockObject(WHITE_BRUSH);
      case OBJ_PEN: return dc->pen ? dc->pen : GetStockObject(BLACK_PEN);
      default: return nullptr;
    }
}

bool isDc(HDC hdc, DcKind kind)
{
    const Dc *dc = liveDc(hdc);
    return dc && dc->kind == kind;
}

DWORD dcObjectType(HDC hdc)
{
    const Dc *dc = liveDc(hdc);
    if (!dc) {
        return 0;
    }
    switch (dc->kind) {
      case DcKind::e_MEMORY: return OBJ_MEMDC;
      case DcKind::e_ENHMETA: return OBJ_ENHMETADC;
      default: return OBJ_DC;
    }
}

bool textStateOf(HDC hdc, DcTextState *state)
{
    const Dc *dc = liveDc(hdc);
    if (!dc) {
        return false;
    }
    *state = DcTextState{fontOf(*dc), dc->text, dc->background, dc->bkMode};
    return true;
}

std::vector<BYTE> *recordingOf(HDC hdc)
{
    Dc *dc = liveDc(hdc);
    // Points into the DC's record, so it is good only until the DC is freed or `takeRecording`
    // moves the bytes out.
    return dc && dc->kind == DcKind::e_ENHMETA ? &dc->records : nullptr;
}

bool takeRecording(HDC hdc, RECT *frame, std::vector<BYTE> *records)
{
    // Asking for this one kind means that a memory or printer DC passed by mistake stays live and
    // the outputs stay untouched.
    std::unique_ptr<Dc> dc = forget(hdc, {DcKind::e_ENHMETA});
    if (!dc) {
        return false;
    }
    *frame   = dc->bounds;
    *records = std::move(dc->records);
    release(std::move(dc));
    return true;
}

int DcTestHook::liveCount()
{
    std::lock_guard<std::mutex> guard(dcLock());
    return int(liveDcs().size());
}

}  // namespace wingdi

HDC BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint)
{
    RECT client;
    if (!lpPaint || !GetClientRect(hWnd, &client)) {
        return nullptr;
    }
    std::memset(lpPaint, 0, sizeof *lpPaint);
    // Has to be read before `ValidateRect`, which empties the update region; the other way round
    // `rcPaint` would come out empty.
    GetUpdateRect(hWnd, &lpPaint->rcPaint, FALSE);
    ValidateRect(hWnd, nullptr);
    lpPaint->hdc = wingdi::addDc(wingdi::DcKind::e_PAINT, client.right - client.left,
                                 client.bottom - client.top, 96, hWnd);
    return lpPaint->hdc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT *lpPaint)
{
    std::unique_ptr<wingdi::Dc> dc;
    // The window is ignored: the DC is found from the handle in `lpPaint`, and it must be a paint
    // DC.
    if (!lpPaint || !(dc = wingdi::forget(lpPaint->hdc, {wingdi::DcKind::e_PAINT}))) {
        return FALSE;
    }
    wingdi::release(std::move(dc));
    return TRUE;
}

int GetDeviceCaps(HDC hdc, int index)
{
    const wingdi::Dc *dc = wingdi::liveDc(hdc);
    if (!dc) {
        return 0;
    }
    switch (index) {
      // The size of a window or paint DC is the client area when the DC was made; resizing the
      // window later does not change it.
      case HORZRES: return dc->width;
      case VERTRES: return dc->height;
      case BITSPIXEL: return 32;
      case PLANES: return 1;
      case LOGPIXELSX:
      case LOGPIXELSY: return dc->dpi;
      default: return 0;
    }
}

BOOL DeleteDC(HDC hdc)
{
    using wingdi::DcKind;
    // The kinds left out have their own way to go: `EndPaint` for paint DCs, `ReleaseDC` for
    // window and screen DCs.
    std::unique_ptr<wingdi::Dc> dc = wingdi::forget(
        hdc, {DcKind::e_PRINTER, DcKind::e_MEMORY, DcKind::e_DISPLAY, DcKind::e_ENHMETA});
    if (!dc) {
        return FALSE;
    }
    // Runs after the DC has left the live set and without the lock, so the callback may call this
    // layer, but `hdc` serves it only as a key: lookups no longer find it.
    if (dc->onDelete) {
        dc->onDelete(hdc);
    }
    wingdi::release(std::move(dc));
    return TRUE;
}

HDC GetDC(HWND hWnd)
{
    if (!hWnd) {
        const wingdi::Surface *screen = wingdi::screenSurface();
        return wingdi::addDc(wingdi::DcKind::e_SCREEN, screen->width(), screen->height(), 96);
    }
    RECT client;
    if (!GetClientRect(hWnd, &client)) {
        return nullptr;
    }
    // A client rectangle starts at (0, 0), so its right and bottom are the width and height.
    return wingdi::addDc(wingdi::DcKind::e_WINDOW, client.right, client.bottom, 96, hWnd);
}

int ReleaseDC(HWND hWnd, HDC hDC)
{
    const wingdi::Dc *live = wingdi::liveDc(hDC);
    // Checked before anything is removed, so a release with the wrong window leaves the DC live.
    if (!live || live->window != hWnd) {
        return 0;
    }
    // The window alone does not settle it: a memory DC also has a null window, and a paint DC can
    // have the same `hWnd`. The list of kinds turns both away.
    std::unique_ptr<wingdi::Dc> dc =
        wingdi::forget(hDC, {wingdi::DcKind::e_WINDOW, wingdi::DcKind::e_SCREEN});
    if (!dc) {
        return 0;
    }
    wingdi::release(std::move(dc));
    return 1;
}

HDC CreateCompatibleDC(HDC hdc)
{
    // The failure request is asked for only once `hdc` has passed, so a call with a dead DC does
    // not use it up.
    if ((hdc && !wingdi::liveDc(hdc))
        || wingdi::takeFailure(wingdi::GdiCall::e_CREATE_COMPATIBLE_DC)) {
        return nullptr;
    }
    auto dc    = std::make_unique<wingdi::Dc>(wingdi::Dc{wingdi::DcKind::e_MEMORY, 1, 1, 96});
    // The stock bitmap is shared by all memory DCs and so is not counted as selected.
    dc->bitmap = wingdi::defaultBitmap();
    return wingdi::add(std::move(dc));
}

HDC CreateDCW(LPCWSTR pwszDriver, LPCWSTR, LPCWSTR, const DEVMODEW *)
{
    if (!pwszDriver) {
        return nullptr;
    }
    std::u16string driver(pwszDriver);
    for (char16_t &c : driver) {
        // Only ASCII letters are raised, which is enough to match "Display" or "display" whatever
        // the locale.
        c = (c >= u'a' && c <= u'z') ? char16_t(c - u'a' + u'A') : c;
    }
    if (driver != u"DISPLAY") {
        return nullptr;
    }
    const wingdi::Surface *screen = wingdi::screenSurface();
    return wingdi::makeDc(wingdi::DcKind::e_DISPLAY, screen->width(), screen->height(), 96);
}

void *SelectObject(HDC hdc, void *h)
{
    wingdi::GdiObject *object = wingdi::objectOf(h);
    wingdi::Dc        *dc     = wingdi::liveDc(hdc);
    if (!object || !dc) {
        return nullptr;
    }
    HGDIOBJ previous = nullptr;
    switch (object->type) {
      case OBJ_BITMAP: {
        const bool stock = wingdi::isStock(h);
        // A bitmap of the caller's can be in one DC at a time. With a count of 1 from DC A,
        // selecting it into B fails, while selecting it into A again is allowed.
        if (dc->kind != wingdi::DcKind::e_MEMORY
            || (!stock && object->selected && dc->bitmap != h)) {
            return nullptr;
        }
        previous = dc->bitmap;
        wingdi::GdiObject *old = wingdi::objectOf(previous);
        // Lowering the old count before raising the new one keeps a reselection even: the same
        // bitmap goes from 1 to 0 and back to 1.
        if (old && !wingdi::isStock(previous)) {
            --old->selected;
        }
        if (!stock) {
            ++object->selected;
        }
        dc->bitmap = h;
        // The page takes the bitmap's size, so `GetDeviceCaps` on a memory DC holding a 40 x 30
        // bitmap answers 40 and 30.
        dc->width  = object->surface->width();
        dc->height = object->surface->height();
      } break;
      case OBJ_FONT:
        // With nothing selected yet the stock font is returned, since null would read as failure
        // and leave the caller nothing to put back. Brushes and pens do the same.
        previous = wingdi::fontOf(*dc);
        dc->font = h;
        break;
      case OBJ_BRUSH:
        previous  = dc->brush ? dc->brush : GetStockObject(WHITE_BRUSH);
        dc->brush = h;
        break;
      case OBJ_PEN:
        previous = dc->pen ? dc->pen : GetStockObject(BLACK_PEN);
        dc->pen  = h;
        break;
      default: return nullptr;
    }
    return previous;
}

COLORREF SetBkColor(HDC hdc, COLORREF color)
{
    wingdi::Dc *dc = wingdi::liveDc(hdc);
    if (!dc) {
        return CLR_INVALID;
    }
    const COLORREF previous = dc->background;
    dc->background          = color;
    return previous;
}

int SetBkMode(HDC hdc, int mode)
{
    wingdi::Dc *dc = wingdi::liveDc(hdc);
    // 0 is neither mode, so it can only mean failure.
    if (!dc || (mode != TRANSPARENT && mode != OPAQUE)) {
        return 0;
    }
    const int previous = dc->bkMode;
    dc->bkMode         = mode;
    return previous;
}

COLORREF SetTextColor(HDC hdc, COLORREF color)
{
    wingdi::Dc *dc = wingdi::liveDc(hdc);
    if (!dc) {
        return CLR_INVALID;
    }
    const COLORREF previous = dc->text;
    dc->text                = color;
    return previous;
}

// A DC is no object of the table, so the type of any handle is answered
// here, above both.
DWORD GetObjectType(HGDIOBJ h)
{
    if (const wingdi::GdiObject *object = wingdi::objectOf(h)) {
        return object->type;
    }
    return wingdi::dcObjectType(static_cast<HDC>(h));
}

HDC CreateEnhMetaFileW(HDC hdc, LPCWSTR lpFilename, const RECT *lprc, LPCWSTR)
{
    // `hdc` only has to be live when given; none of its settings go into the recording, which gets
    // an empty page at 96 dots per inch.
    if (lpFilename || (hdc && !wingdi::liveDc(hdc))) {
        return nullptr;
    }
    auto dc = std::make_unique<wingdi::Dc>(wingdi::Dc{wingdi::DcKind::e_ENHMETA, 0, 0, 96});
    // Without a frame the bounds stay all zero.
    if (lprc) {
        dc->bounds = *lprc;
    }
    return wingdi::add(std::move(dc));
}

int SetGraphicsMode(HDC hdc, int iMode)
{
    wingdi::Dc *dc = wingdi::liveDc(hdc);
    if (!dc || (iMode != GM_COMPATIBLE && iMode != GM_ADVANCED)) {
        return 0;
    }
    const int previous = dc->graphicsMode;
    dc->graphicsMode   = iMode;
    return previous;
}

int GetGraphicsMode(HDC hdc)
{
    const wingdi::Dc *dc = wingdi::liveDc(hdc);
    return dc ? dc->graphicsMode : 0;
}

BOOL SetWorldTransform(HDC hdc, const XFORM *lpxf)
{
    wingdi::Dc *dc = wingdi::liveDc(hdc);
    // The caller must switch to `GM_ADVANCED` first. Switching back later keeps the stored
    // transform.
    if (!dc || !lpxf || dc->graphicsMode != GM_ADVANCED) {
        return FALSE;
    }
    dc->transform = *lpxf;
    return TRUE;
}

int SetStretchBltMode(HDC hdc, int mode)
{
    wingdi::Dc *dc = wingdi::liveDc(hdc);
    // A range check is enough because the four modes are the consecutive numbers 1 to 4.
    if (!dc || mode < BLACKONWHITE || mode > HALFTONE) {
        return 0;
    }
    const int previous = dc->stretchMode;
    dc->stretchMode    = mode;
    return previous;
}

int GetStretchBltMode(HDC hdc)
{
    const wingdi::Dc *dc = wingdi::liveDc(hdc);
    return dc ? dc->stretchMode : 0;
}

BOOL SetBrushOrgEx(HDC hdc, int x, int y, LPPOINT lppt)
{
    wingdi::Dc *dc = wingdi::liveDc(hdc);
    if (!dc) {
        return FALSE;
    }
    // The old origin is copied out before it is overwritten below.
    if (lppt) {
        *lppt = dc->brushOrigin;
    }
    dc->brushOrigin = POINT{x, y};
    return TRUE;
}

BOOL GetBrushOrgEx(HDC hdc, LPPOINT lppt)
{
    const wingdi::Dc *dc = wingdi::liveDc(hdc);
    if (!dc || !lppt) {
        return FALSE;
    }
    *lppt = dc->brushOrigin;
    return TRUE;
}

namespace {

bool within(int value, int low, int high)
{
    return value >= low && value <= high;
}

bool validAdjustment(const COLORADJUSTMENT &a)
{
    // Both ends of each range are allowed. `caFlags` and `caIlluminantIndex` are stored unchecked.
    return a.caSize == sizeof a && within(a.caRedGamma, 2500, 65000)
           && within(a.caGreenGamma, 2500, 65000) && within(a.caBlueGamma, 2500, 65000)
           && within(a.caReferenceBlack, 0, 4000) && within(a.caReferenceWhite, 6000, 10000)
           && within(a.caContrast, -100, 100) && within(a.caBrightness, -100, 100)
           && within(a.caColorfulness, -100, 100) && within(a.caRedGreenTint, -100, 100);
}

}  // close unnamed namespace

BOOL SetColorAdjustment(HDC hdc, const COLORADJUSTMENT *lpca)
{
    wingdi::Dc *dc = wingdi::liveDc(hdc);
    if (!dc || !lpca || !validAdjustment(*lpca)) {
        return FALSE;
    }
    dc->adjustment = *lpca;
    return TRUE;
}

BOOL GetColorAdjustment(HDC hdc, COLORADJUSTMENT *lpca)
{
    const wingdi::Dc *dc = wingdi::liveDc(hdc);
    if (!dc || !lpca) {
        return FALSE;
    }
    *lpca = dc->adjustment;
    return TRUE;
}

namespace {

// Carries the wanted device name into the monitor enumeration and the answer out, as the callback
// has just one `LPARAM` for both.
struct Search {
    std::u16string wanted;
    bool           found = false;
    RECT           screen{};
};

BOOL searchMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM data)
{
    Search        *search = reinterpret_cast<Search *>(data);
    MONITORINFOEXW info{};
    // The size of the extended structure is what tells `GetMonitorInfoW` to fill in `szDevice` as
    // well.
    info.cbSize = sizeof info;
    // The names must match exactly, upper and lower case included.
    if (GetMonitorInfoW(monitor, reinterpret_cast<MONITORINFO *>(&info))
        && search->wanted == info.szDevice) {
        search->found  = true;
        search->screen = info.rcMonitor;
        // FALSE ends the enumeration at the first match.
        return FALSE;
    }
    return TRUE;
}

}  // close unnamed namespace

BOOL EnumDisplaySettingsW(LPCWSTR lpszDeviceName, DWORD iModeNum, DEVMODEW *lpDevMode)
{
    if (iModeNum != ENUM_CURRENT_SETTINGS || !lpDevMode) {
        return FALSE;
    }
    RECT screen;
    if (!lpszDeviceName) {
        screen = winuser::primaryMonitor().screen;
    }
    else {
        Search search;
        search.wanted = lpszDeviceName;
        // `search` can live on the stack because the enumeration is over when this call returns.
        EnumDisplayMonitors(nullptr, nullptr, &searchMonitor, reinterpret_cast<LPARAM>(&search));
        // The flag decides, not the enumeration's result, which is FALSE when a match stops it
        // early.
        if (!search.found) {
            return FALSE;
        }
        screen = search.screen;
    }
    // The caller's `dmSize` is saved over the clearing and put back; everything not set below
    // reads as 0.
    const WORD size = lpDevMode->dmSize;
    std::memset(lpDevMode, 0, sizeof *lpDevMode);
    lpDevMode->dmSize       = size;
    lpDevMode->dmFields     = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT;
    lpDevMode->dmBitsPerPel = 32;
    // Differences, since a monitor need not start at 0: one from 1920 to 3840 is 1920 wide.
    lpDevMode->dmPelsWidth  = DWORD(screen.right - screen.left);
    lpDevMode->dmPelsHeight = DWORD(screen.bottom - screen.top);
    lpDevMode->dmDisplayFrequency = 60;
    return TRUE;
}
