#include <winuser_layered.h>

#include <winuser_state.h>

namespace {

using winuser::State;
using winuser::Window;

int (*s_copy)(HRGN, HRGN) = nullptr;  // under the lock

std::shared_ptr<Window> layeredLookUp(HWND hwnd)
{
    std::shared_ptr<Window> w = State::find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    }
    return w;
}

}  // close unnamed namespace

BOOL SetLayeredWindowAttributes(HWND hwnd, COLORREF crKey, BYTE bAlpha, DWORD dwFlags)
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    std::shared_ptr<Window>     w = layeredLookUp(hwnd);
    if (!w) {
        return FALSE;
    }
    if (!(w->exStyle & WS_EX_LAYERED) || (dwFlags & ~(LWA_COLORKEY | LWA_ALPHA))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    w->layeredSet   = true;
    w->layeredKey   = crKey;
    w->layeredAlpha = bAlpha;
    w->layeredFlags = dwFlags;
    return TRUE;
}

BOOL GetLayeredWindowAttributes(HWND hwnd, COLORREF *pcrKey, BYTE *pbAlpha, DWORD *pdwFlags)
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    std::shared_ptr<Window>     w = layeredLookUp(hwnd);
    if (!w) {
        return FALSE;
    }
    if (!(w->exStyle & WS_EX_LAYERED) || !w->layeredSet) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (pcrKey) {
        *pcrKey = w->layeredKey;
    }
    if (pbAlpha) {
        *pbAlpha = w->layeredAlpha;
    }
    if (pdwFlags) {
        *pdwFlags = w->layeredFlags;
    }
    return TRUE;
}

int SetWindowRgn(HWND hWnd, HRGN hRgn, BOOL bRedraw)
{
    HRGN old = nullptr;
    void (*release)(HRGN) = nullptr;
    {
        std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
        std::shared_ptr<Window>     w = layeredLookUp(hWnd);
        if (!w) {
            return 0;
        }
        old       = w->region;
        w->region = hRgn;
        release   = State::s_regionRelease;
    }
    if (old && old != hRgn && release) {
        release(old);
    }
    if (bRedraw) {
        InvalidateRect(hWnd, nullptr, TRUE);
    }
    return 1;
}

int GetWindowRgn(HWND hWnd, HRGN hRgn)
{
    HRGN region = nullptr;
    int (*copy)(HRGN, HRGN) = nullptr;
    {
        std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
        std::shared_ptr<Window>     w = layeredLookUp(hWnd);
        if (!w) {
            return ERROR_REGION;
        }
        region = w->region;
        copy   = s_copy;
    }
    if (!region || !copy || !hRgn) {
        return ERROR_REGION;
    }
    return copy(hRgn, region);
}

namespace winuser {

void RegionFunctions::install(void (*release)(HRGN), int (*copy)(HRGN, HRGN))
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    State::s_regionRelease = release;
    s_copy                 = copy;
}

}  // close namespace winuser
