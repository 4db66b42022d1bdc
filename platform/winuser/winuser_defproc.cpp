/*
 * Answers the messages a window procedure leaves to the default: frame size, hit testing,
 * activation, system commands and window text. defaultHandling picks the case, and several cases
 * send a further message or call ShowWindow, so the window's own procedure can run again before
 * the first message returns. The object lock is therefore held only while the text is copied.
 * Frame and caption sizes come from two constants that GetSystemMetrics also reports, so layout,
 * hit testing and metrics agree.
 */
#include <winuser_defproc.h>

#include <winuser_desktop.h>
#include <winuser_focus.h>
#include <winuser_message.h>
#include <winuser_position.h>
#include <winuser_state.h>
#include <winuser_window.h>

#include <kemb_charconvertutf16.h>

#include <cstring>
#include <string>

namespace {

using winuser::State;

constexpr int k_CAPTION = 23;
constexpr int k_FRAME   = 8;

// The frame width of a window of `style`.
int frameOf(DWORD style)
{
    // The thick frame replaces the thin border: a style with both gives 8, not 9.
    if (style & WS_THICKFRAME) {
        return k_FRAME;
    }
    return (style & WS_BORDER) ? 1 : 0;
}

// WS_CAPTION is made of two bits, one of them WS_BORDER, so the whole mask is compared; a window
// with just a border gets no caption.
int captionOf(DWORD style)
{
    return (style & WS_CAPTION) == WS_CAPTION ? k_CAPTION : 0;
}

DWORD styleOf(HWND hwnd)
{
    return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
}

// Shrinks a window rectangle to its client area in place. With a thick frame and a caption, (0, 0,
// 200, 100) becomes (8, 31, 192, 92). A window smaller than its frame ends with an empty
// rectangle, never an inverted one.
void takeFrame(HWND hwnd, RECT *r)
{
    const DWORD style = styleOf(hwnd);
    const int   frame = frameOf(style);
    r->left += frame;
    r->right -= frame;
    r->top += frame + captionOf(style);
    r->bottom -= frame;
    if (r->right < r->left) {
        r->right = r->left;
    }
    if (r->bottom < r->top) {
        r->bottom = r->top;
    }
}

LRESULT hitTest(HWND hwnd, LPARAM lParam)
{
    // The point is in screen coordinates, which can be negative, so each half is read as signed:
    // 0xFFF6 is -10.
    const POINT pt{static_cast<short>(lParam & 0xFFFF), static_cast<short>((lParam >> 16) & 0xFFFF)};
    RECT        r{};
    if (!GetWindowRect(hwnd, &r) || pt.x < r.left || pt.x >= r.right || pt.y < r.top ||
        pt.y >= r.bottom) {
        return HTNOWHERE;
    }
    const DWORD style = styleOf(hwnd);
    const int   frame = frameOf(style);
    // The client area the window's WM_NCCALCSIZE answered (all of it when
    // the window took no frame), not the default frame's.
    RECT  inner{};
    POINT origin{0, 0};
    GetClientRect(hwnd, &inner);
    ClientToScreen(hwnd, &origin);
    inner.left += origin.x;
    inner.right += origin.x;
    inner.top += origin.y;
    inner.bottom += origin.y;
    // Tested before the frame, so a window that took no frame answers HTCLIENT up to its edges,
    // even with WS_THICKFRAME.
    if (pt.x >= inner.left && pt.x < inner.right && pt.y >= inner.top && pt.y < inner.bottom) {
        return HTCLIENT;
    }
    if (style & WS_THICKFRAME) {
        const bool left   = pt.x < r.left + frame;
        const bool right  = pt.x >= r.right - frame;
        const bool top    = pt.y < r.top + frame;
        const bool bottom = pt.y >= r.bottom - frame;
        // Top and bottom go first so that corners win over plain edges; a corner is a square of 8
        // by 8.
        if (top) {
            return left ? HTTOPLEFT : right ? HTTOPRIGHT : HTTOP;
        }
        if (bottom) {
            return left ? HTBOTTOMLEFT : right ? HTBOTTOMRIGHT : HTBOTTOM;
        }
        if (left) {
            return HTLEFT;
        }
        if (right) {
            return HTRIGHT;
        }
    }
    // The caption starts below the frame: with a thick frame it covers rows 8 to 30 of the window.
    if (captionOf(style) && pt.y >= r.top + frame && pt.y < r.top + frame + k_CAPTION) {
        return HTCAPTION;
    }
    // What is left is outside the client area but is neither a sizing edge nor caption.
    return HTBORDER;
}

// Puts x in the low word and y in the high one. The masks keep a negative x out of y's half: (-1,
// 2) gives 0x0002FFFF, which the signed reads in hitTest turn back into -1 and 2.
LPARAM packPoint(LONG x, LONG y)
{
    return static_cast<LPARAM>((static_cast<DWORD>(y) & 0xFFFF) << 16 |
                               (static_cast<DWORD>(x) & 0xFFFF));
}

// Turns one position change into WM_MOVE and then WM_SIZE, each left out when its SWP_NO flag is
// set. The move carries the client area's origin, relative to the parent if there is one and to
// the screen otherwise; the size is the client area's.
void positionChanged(HWND hwnd, const WINDOWPOS *wp)
{
    RECT client{};
    GetClientRect(hwnd, &client);
    if (!(wp->flags & SWP_NOMOVE)) {
        POINT origin{0, 0};
        ClientToScreen(hwnd, &origin);
        if (HWND parent = GetAncestor(hwnd, GA_PARENT)) {
            ScreenToClient(parent, &origin);
        }
        SendMessageW(hwnd, WM_MOVE, 0, packPoint(origin.x, origin.y));
    }
    if (!(wp->flags & SWP_NOSIZE)) {
        // Minimized is tested first, so it wins if the window also counts as maximized.
        const WPARAM kind = IsIconic(hwnd) ? SIZE_MINIMIZED
                            : IsZoomed(hwnd) ? SIZE_MAXIMIZED : SIZE_RESTORED;
        SendMessageW(hwnd, WM_SIZE, kind, packPoint(client.right, client.bottom));
    }
}

LRESULT text(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, bool unicode)
{
    const int capacity = static_cast<int>(wParam);
    if (message == WM_SETTEXT) {
        // A null text sets an empty one.
        const auto *wide = reinterpret_cast<LPCWSTR>(lParam);
        return unicode ? winuser::WindowText::set(hwnd, wide ? wide : u"")
                       : winuser::WindowText::set(
                             hwnd, State::fromUtf8(reinterpret_cast<LPCSTR>(lParam)));
    }
    if (message == WM_GETTEXT) {
        return unicode ? winuser::WindowText::getW(hwnd, reinterpret_cast<LPWSTR>(lParam), capacity)
                       : winuser::WindowText::getA(hwnd, reinterpret_cast<LPSTR>(lParam), capacity);
    }
    // WM_GETTEXTLENGTH: the whole text's length in the form's units.
    std::u16string wide;
    {
        // The text is copied under the lock and converted after it, which keeps the lock short.
        std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
        std::shared_ptr<winuser::Window> w = State::find(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        wide = w->text;
    }
    // The length depends on the form: "é" counts 1 in UTF-16 units and 2 in UTF-8 bytes.
    if (unicode) {
        return static_cast<LRESULT>(wide.size());
    }
    std::string utf8;
    kemb::CharConvertUtf16::utf16ToUtf8(&utf8, wide);
    return static_cast<LRESULT>(utf8.size());
}

}  // close unnamed namespace

int GetSystemMetrics(int nIndex)
{
    switch (nIndex) {
      case SM_CXSCREEN: {
        const RECT r = winuser::primaryMonitor().screen;
        return r.right - r.left;
      }
      case SM_CYSCREEN: {
        const RECT r = winuser::primaryMonitor().screen;
        return r.bottom - r.top;
      }
      case SM_CYCAPTION:   return k_CAPTION;
      case SM_CXBORDER:
      case SM_CYBORDER:    return 1;
      case SM_CXSIZEFRAME:
      case SM_CYSIZEFRAME: return k_FRAME;
      case SM_CMONITORS:   return winuser::monitorCount();
      default:             return 0;
    }
}

namespace {

// The title bar of `hwnd`: the top strip of its window rectangle, one
// caption high, for a window with a caption; marked invisible otherwise.
void titleBarInfo(HWND hwnd, TITLEBARINFOEX *info)
{
    // A structure whose cbSize does not match exactly is left untouched.
    if (!info || info->cbSize != sizeof(TITLEBARINFOEX)) {
        return;
    }
    constexpr DWORD k_STATE_SYSTEM_INVISIBLE = 0x8000;
    RECT            window{};
    GetWindowRect(hwnd, &window);
    if ((styleOf(hwnd) & WS_CAPTION) == WS_CAPTION) {
        info->rcTitleBar = RECT{window.left, window.top, window.right,
                                window.top + GetSystemMetrics(SM_CYCAPTION)};
        info->rgstate[0] = 0;
    }
    else {
        // Only the state is written here; rcTitleBar keeps what the caller had in it.
        info->rgstate[0] = k_STATE_SYSTEM_INVISIBLE;
    }
}

}  // close unnamed namespace

namespace winuser {

// The unicode flag matters only to the three text messages; unlisted messages get 0.
LRESULT defaultHandling(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, bool unicode)
{
    switch (message) {
      case WM_NCCALCSIZE:
        // With a nonzero wParam the rectangle is the first in NCCALCSIZE_PARAMS, otherwise lParam
        // points to it directly. The answer is the changed rectangle, not the return value.
        takeFrame(hwnd, wParam ? &reinterpret_cast<NCCALCSIZE_PARAMS *>(lParam)->rgrc[0]
                               : reinterpret_cast<RECT *>(lParam));
        return 0;
      case WM_NCHITTEST:
        return hitTest(hwnd, lParam);
      case WM_WINDOWPOSCHANGED:
        // A window procedure that handles this message without passing it on gets no WM_MOVE or
        // WM_SIZE from here.
        positionChanged(hwnd, reinterpret_cast<const WINDOWPOS *>(lParam));
        return 0;
      case WM_ACTIVATE:
        // The activation state is in the low word only, so the high word is masked off. A
        // minimized window does not take the focus.
        if ((wParam & 0xFFFF) != WA_INACTIVE && !IsIconic(hwnd)) {
            SetFocus(hwnd);
        }
        return 0;
      case WM_NCACTIVATE:
        return TRUE;
      case WM_RBUTTONUP: {
        // The button message carries client coordinates, while WM_CONTEXTMENU takes screen ones.
        POINT pt{static_cast<short>(lParam & 0xFFFF), static_cast<short>((lParam >> 16) & 0xFFFF)};
        ClientToScreen(hwnd, &pt);
        SendMessageW(hwnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd), packPoint(pt.x, pt.y));
        return 0;
      }
      case WM_MOUSEACTIVATE:
        if (HWND parent = (styleOf(hwnd) & WS_CHILD) ? GetAncestor(hwnd, GA_PARENT) : nullptr) {
            // The parent may decide first. If it also leaves the message to this code, the
            // question climbs on to its own parent; an answer of 0 means no decision.
            if (LRESULT answer = SendMessageW(parent, WM_MOUSEACTIVATE, wParam, lParam)) {
                return answer;
            }
        }
        return MA_ACTIVATE;
      case WM_SYSCOMMAND:
        // The system uses the low four bits itself, so they are masked off before comparing:
        // 0xF032 is still SC_MAXIMIZE (0xF030).
        switch (wParam & 0xFFF0) {
          case SC_CLOSE:    SendMessageW(hwnd, WM_CLOSE, 0, 0); break;
          case SC_MAXIMIZE: ShowWindow(hwnd, SW_MAXIMIZE); break;
          case SC_MINIMIZE: ShowWindow(hwnd, SW_MINIMIZE); break;
          case SC_RESTORE:  ShowWindow(hwnd, SW_RESTORE); break;
          default:          break;
        }
        return 0;
      case WM_NCLBUTTONDBLCLK:
        if (static_cast<LRESULT>(wParam) == HTCAPTION) {
            // Sent as a command instead of calling ShowWindow, so the window's procedure can
            // intercept it.
            SendMessageW(hwnd, WM_SYSCOMMAND, IsZoomed(hwnd) ? SC_RESTORE : SC_MAXIMIZE, lParam);
        }
        return 0;
      case WM_SETTEXT:
      case WM_GETTEXT:
      case WM_GETTEXTLENGTH:
        return text(hwnd, message, wParam, lParam, unicode);
      case WM_GETTITLEBARINFOEX:
        titleBarInfo(hwnd, reinterpret_cast<TITLEBARINFOEX *>(lParam));
        return 0;
      default:
        return 0;
    }
}

}  // close namespace winuser
