#include <wingdi_dc.h>

#include <winuser_paint.h>
#include <winuser_position.h>
#include <winuser_window.h>

#include <cstring>
#include <mutex>
#include <set>
#include <string>

struct HDC__ {
    wingdi::DcKind kind;
    int            width;
    int            height;
    int            dpi;
};

namespace wingdi {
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

// Takes `hdc` out of the live set when it is a live DC of `kind`.
bool forget(HDC hdc, const DcKind *kind)
{
    std::lock_guard<std::mutex> guard(dcLock());
    auto                        found = liveDcs().find(hdc);
    if (found == liveDcs().end() || (kind && hdc->kind != *kind)) {
        return false;
    }
    liveDcs().erase(found);
    return true;
}

}  // close unnamed namespace

HDC makeDc(DcKind kind, int width, int height, int dpi)
{
    HDC                         dc = new HDC__{kind, width, height, dpi};
    std::lock_guard<std::mutex> guard(dcLock());
    liveDcs().insert(dc);
    return dc;
}

bool isDc(HDC hdc, DcKind kind)
{
    std::lock_guard<std::mutex> guard(dcLock());
    return liveDcs().count(hdc) && hdc->kind == kind;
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
    return lpPaint->hdc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT *lpPaint)
{
    const wingdi::DcKind kind = wingdi::DcKind::e_PAINT;
    if (!lpPaint || !wingdi::forget(lpPaint->hdc, &kind)) {
        return FALSE;
    }
    delete lpPaint->hdc;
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
    const wingdi::DcKind kind = wingdi::DcKind::e_PRINTER;
    if (!wingdi::forget(hdc, &kind)) {
        return FALSE;
    }
    wingdi::abandonDocument(hdc);
    delete hdc;
    return TRUE;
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
