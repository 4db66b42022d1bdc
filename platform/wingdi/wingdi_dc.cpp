#include <wingdi_dc.h>

#include <wingdi_failure.h>
#include <wingdi_object.h>
#include <wingdi_surface.h>
#include <wingdi_text.h>

#include <winuser_paint.h>
#include <winuser_position.h>
#include <winuser_window.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

struct HDC__ {
    wingdi::DcKind kind;
    int            width;
    int            height;
    int            dpi;
    HWND           window     = nullptr;
    HGDIOBJ        bitmap     = nullptr;  // a memory DC's selected bitmap
    HGDIOBJ        font       = nullptr;
    HGDIOBJ        brush      = nullptr;
    HGDIOBJ        pen        = nullptr;  // null: the stock black pen
    COLORREF       background = RGB(255, 255, 255);
    COLORREF       text       = 0;
    int            bkMode     = OPAQUE;
    RECT           bounds{};             // a metafile recording's
};

namespace wingdi {

std::vector<BYTE> recordedMetafile(const RECT &bounds);  // wingdi_object.cpp

namespace {

std::mutex &dcLock()
{
    static std::mutex s_lock;
    return s_lock;
}

std::set<HDC> &liveDcs()
{
    static std::set<HDC> s_dcs;
    return s_dcs;
}

bool isLive(HDC hdc)
{
    std::lock_guard<std::mutex> guard(dcLock());
    return liveDcs().count(hdc) != 0;
}

// Takes `hdc` out of the live set when it is a live DC of one of `kinds`.
bool forget(HDC hdc, std::initializer_list<DcKind> kinds)
{
    std::lock_guard<std::mutex> guard(dcLock());
    auto                        found = liveDcs().find(hdc);
    if (found == liveDcs().end()
        || std::find(kinds.begin(), kinds.end(), hdc->kind) == kinds.end()) {
        return false;
    }
    liveDcs().erase(found);
    return true;
}

// Gives the DC's selected bitmap back before the DC goes.
void release(HDC hdc)
{
    GdiObject *bitmap = objectOf(hdc->bitmap);
    if (bitmap && !isStock(bitmap)) {
        --bitmap->selected;  // the stock bitmap is every memory DC's at once
    }
    delete hdc;
}

HDC add(HDC dc)
{
    std::lock_guard<std::mutex> guard(dcLock());
    liveDcs().insert(dc);
    return dc;
}

// Where `hdc` draws, or null.
Surface *targetOf(HDC hdc)
{
    switch (hdc->kind) {
      case DcKind::e_PAINT:
      case DcKind::e_WINDOW: return windowSurface(hdc->window);
      case DcKind::e_SCREEN:
      case DcKind::e_DISPLAY: return screenSurface();
      case DcKind::e_MEMORY: {
        GdiObject *bitmap = objectOf(hdc->bitmap);
        return bitmap ? bitmap->surface.get() : nullptr;
      }
      default: return nullptr;
    }
}

}  // close unnamed namespace

HDC makeDc(DcKind kind, int width, int height, int dpi)
{
    return add(new HDC__{kind, width, height, dpi});
}

Surface *drawingSurface(HDC hdc)
{
    return isLive(hdc) ? targetOf(hdc) : nullptr;
}

HGDIOBJ selectedObject(HDC hdc, DWORD type)
{
    if (!isLive(hdc)) {
        return nullptr;
    }
    switch (type) {
      case OBJ_BRUSH: return hdc->brush ? hdc->brush : GetStockObject(WHITE_BRUSH);
      case OBJ_PEN: return hdc->pen ? hdc->pen : GetStockObject(BLACK_PEN);
      default: return nullptr;
    }
}

bool isDc(HDC hdc, DcKind kind)
{
    std::lock_guard<std::mutex> guard(dcLock());
    return liveDcs().count(hdc) && hdc->kind == kind;
}

DWORD dcObjectType(HDC hdc)
{
    std::lock_guard<std::mutex> guard(dcLock());
    if (!liveDcs().count(hdc)) {
        return 0;
    }
    switch (hdc->kind) {
      case DcKind::e_MEMORY: return OBJ_MEMDC;
      case DcKind::e_ENHMETA: return OBJ_ENHMETADC;
      default: return OBJ_DC;
    }
}

bool textStateOf(HDC hdc, DcTextState *state)
{
    if (!isLive(hdc)) {
        return false;
    }
    *state = DcTextState{hdc->font ? hdc->font : GetStockObject(SYSTEM_FONT), hdc->text,
                         hdc->background, hdc->bkMode};
    return true;
}

int DcTestHook::liveCount()
{
    std::lock_guard<std::mutex> guard(dcLock());
    return int(liveDcs().size());
}

// The printer stand-in closes a DC's open document (wingdi_print.cpp).
void abandonDocument(HDC hdc);

}  // namespace wingdi

HDC BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint)
{
    RECT client;
    if (!lpPaint || !GetClientRect(hWnd, &client)) {
        return nullptr;
    }
    std::memset(lpPaint, 0, sizeof *lpPaint);
    GetUpdateRect(hWnd, &lpPaint->rcPaint, FALSE);
    ValidateRect(hWnd, nullptr);
    lpPaint->hdc = wingdi::makeDc(wingdi::DcKind::e_PAINT, client.right - client.left,
                                  client.bottom - client.top, 96);
    lpPaint->hdc->window = hWnd;
    return lpPaint->hdc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT *lpPaint)
{
    if (!lpPaint || !wingdi::forget(lpPaint->hdc, {wingdi::DcKind::e_PAINT})) {
        return FALSE;
    }
    wingdi::release(lpPaint->hdc);
    return TRUE;
}

int GetDeviceCaps(HDC hdc, int index)
{
    std::lock_guard<std::mutex> guard(wingdi::dcLock());
    if (!wingdi::liveDcs().count(hdc)) {
        return 0;
    }
    switch (index) {
      case HORZRES: return hdc->width;
      case VERTRES: return hdc->height;
      case BITSPIXEL: return 32;
      case PLANES: return 1;
      case LOGPIXELSX:
      case LOGPIXELSY: return hdc->dpi;
      default: return 0;
    }
}

BOOL DeleteDC(HDC hdc)
{
    using wingdi::DcKind;
    if (!wingdi::forget(hdc, {DcKind::e_PRINTER, DcKind::e_MEMORY, DcKind::e_DISPLAY,
                              DcKind::e_ENHMETA})) {
        return FALSE;
    }
    if (hdc->kind == DcKind::e_PRINTER) {
        wingdi::abandonDocument(hdc);
    }
    wingdi::release(hdc);
    return TRUE;
}

HDC GetDC(HWND hWnd)
{
    if (!hWnd) {
        const wingdi::Surface *screen = wingdi::screenSurface();
        HDC dc = wingdi::makeDc(wingdi::DcKind::e_SCREEN, screen->width(), screen->height(), 96);
        return dc;
    }
    RECT client;
    if (!GetClientRect(hWnd, &client)) {
        return nullptr;
    }
    HDC dc    = wingdi::makeDc(wingdi::DcKind::e_WINDOW, client.right, client.bottom, 96);
    dc->window = hWnd;
    return dc;
}

int ReleaseDC(HWND hWnd, HDC hDC)
{
    {
        std::lock_guard<std::mutex> guard(wingdi::dcLock());
        if (!wingdi::liveDcs().count(hDC) || hDC->window != hWnd) {
            return 0;
        }
    }
    if (!wingdi::forget(hDC, {wingdi::DcKind::e_WINDOW, wingdi::DcKind::e_SCREEN})) {
        return 0;
    }
    wingdi::release(hDC);
    return 1;
}

HDC CreateCompatibleDC(HDC hdc)
{
    if ((hdc && !wingdi::isLive(hdc))
        || wingdi::takeFailure(wingdi::GdiCall::e_CREATE_COMPATIBLE_DC)) {
        return nullptr;
    }
    HDC dc     = new HDC__{wingdi::DcKind::e_MEMORY, 1, 1, 96};
    dc->bitmap = wingdi::defaultBitmap();
    return wingdi::add(dc);
}

HDC CreateDCW(LPCWSTR pwszDriver, LPCWSTR, LPCWSTR, const DEVMODEW *)
{
    if (!pwszDriver) {
        return nullptr;
    }
    std::u16string driver(pwszDriver);
    for (char16_t &c : driver) {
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
    if (!object || !wingdi::isLive(hdc)) {
        return nullptr;
    }
    HGDIOBJ previous = nullptr;
    switch (object->type) {
      case OBJ_BITMAP: {
        const bool stock = wingdi::isStock(h);
        if (hdc->kind != wingdi::DcKind::e_MEMORY
            || (!stock && object->selected && hdc->bitmap != h)) {
            return nullptr;
        }
        previous = hdc->bitmap;
        wingdi::GdiObject *old = wingdi::objectOf(previous);
        if (old && !wingdi::isStock(previous)) {
            --old->selected;
        }
        if (!stock) {
            ++object->selected;
        }
        hdc->bitmap = h;
        hdc->width  = object->surface->width();
        hdc->height = object->surface->height();
      } break;
      case OBJ_FONT:
        previous  = hdc->font ? hdc->font : GetStockObject(SYSTEM_FONT);
        hdc->font = h;
        break;
      case OBJ_BRUSH:
        previous   = hdc->brush ? hdc->brush : GetStockObject(WHITE_BRUSH);
        hdc->brush = h;
        break;
      case OBJ_PEN:
        previous = hdc->pen ? hdc->pen : GetStockObject(BLACK_PEN);
        hdc->pen = h;
        break;
      default: return nullptr;
    }
    return previous;
}

COLORREF SetBkColor(HDC hdc, COLORREF color)
{
    if (!wingdi::isLive(hdc)) {
        return CLR_INVALID;
    }
    const COLORREF previous = hdc->background;
    hdc->background         = color;
    return previous;
}

int SetBkMode(HDC hdc, int mode)
{
    if (!wingdi::isLive(hdc) || (mode != TRANSPARENT && mode != OPAQUE)) {
        return 0;
    }
    const int previous = hdc->bkMode;
    hdc->bkMode        = mode;
    return previous;
}

COLORREF SetTextColor(HDC hdc, COLORREF color)
{
    if (!wingdi::isLive(hdc)) {
        return CLR_INVALID;
    }
    const COLORREF previous = hdc->text;
    hdc->text               = color;
    return previous;
}

BOOL ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT *lprect, LPCWSTR lpString,
                 UINT c, const int *)
{
    if (!wingdi::isLive(hdc) || (c && !lpString)) {
        return FALSE;
    }
    wingdi::Surface *target = wingdi::targetOf(hdc);
    if (!target) {
        return TRUE;  // a printer or a recording: nothing to see
    }
    if ((options & ETO_OPAQUE) && lprect) {
        target->fill(*lprect, hdc->background);
    }
    RECT clip = {0, 0, target->width(), target->height()};
    if ((options & ETO_CLIPPED) && lprect) {
        clip = RECT{std::max(clip.left, lprect->left), std::max(clip.top, lprect->top),
                    std::min(clip.right, lprect->right), std::min(clip.bottom, lprect->bottom)};
    }
    const wingdi::DcTextState state{hdc->font ? hdc->font : GetStockObject(SYSTEM_FONT),
                                    hdc->text, hdc->background, hdc->bkMode};
    wingdi::drawText(target, x, y, clip, lpString, c, state);
    return TRUE;
}

HDC CreateEnhMetaFileW(HDC hdc, LPCWSTR lpFilename, const RECT *lprc, LPCWSTR)
{
    if (lpFilename || (hdc && !wingdi::isLive(hdc))) {
        return nullptr;
    }
    HDC dc = new HDC__{wingdi::DcKind::e_ENHMETA, 0, 0, 96};
    if (lprc) {
        dc->bounds = *lprc;
    }
    return wingdi::add(dc);
}

HENHMETAFILE__ *CloseEnhMetaFile(HDC hdc)
{
    if (!wingdi::forget(hdc, {wingdi::DcKind::e_ENHMETA})) {
        return nullptr;
    }
    const std::vector<BYTE> bytes = wingdi::recordedMetafile(hdc->bounds);
    wingdi::release(hdc);
    return SetEnhMetaFileBits(UINT(bytes.size()), bytes.data());
}

namespace {

struct Search {
    std::u16string wanted;
    bool           found = false;
    RECT           screen{};
};

BOOL searchMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM data)
{
    Search        *search = reinterpret_cast<Search *>(data);
    MONITORINFOEXW info{};
    info.cbSize = sizeof info;
    if (GetMonitorInfoW(monitor, reinterpret_cast<MONITORINFO *>(&info))
        && search->wanted == info.szDevice) {
        search->found  = true;
        search->screen = info.rcMonitor;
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
        EnumDisplayMonitors(nullptr, nullptr, &searchMonitor, reinterpret_cast<LPARAM>(&search));
        if (!search.found) {
            return FALSE;
        }
        screen = search.screen;
    }
    const WORD size = lpDevMode->dmSize;
    std::memset(lpDevMode, 0, sizeof *lpDevMode);
    lpDevMode->dmSize       = size;
    lpDevMode->dmFields     = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT;
    lpDevMode->dmBitsPerPel = 32;
    lpDevMode->dmPelsWidth  = DWORD(screen.right - screen.left);
    lpDevMode->dmPelsHeight = DWORD(screen.bottom - screen.top);
    lpDevMode->dmDisplayFrequency = 60;
    return TRUE;
}
