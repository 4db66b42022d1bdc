/*
 * Creates a hidden layered pop-up and turns its paint, key and mouse messages into named events
 * for a delegate. Messages arrive at the static subclass procedure, which finds the object through
 * the reference data and passes them to the handler; that builds a payload, sends it, and lets
 * default processing follow. The paint DC is a member that the paint message sets before the event
 * and clears after it, so the drawing calls work from inside the delegate's callback. When the
 * window is destroyed the subclass goes first and the delegate is told last, because the delegate
 * may delete the object.
 */
#include <vusm_nativewindow.h>

#include <vusm_win32conversion.h>
#include <vusm_wndprocperftools.h>

#include <kemd_datum.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>

#include <kyrma_defaultallocator.h>

#include <wingdi_dc.h>
#include <wingdi_draw.h>
#include <wingdi_object.h>

#include <winuser_defproc.h>
#include <winuser_inject.h>
#include <winuser_layered.h>
#include <winuser_position.h>
#include <winuser_subclass.h>
#include <winuser_window.h>

#include <winbase_module.h>

namespace vusm {
namespace {

// Show without activating, into or out of the topmost band (0x53), and
// hide without activating or reordering (0x97).
inline constexpr UINT k_SHOW_FLAGS = SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_SHOWWINDOW;
// SWP_NOZORDER makes the null insert-after handle that hide passes be ignored; without it null
// would mean the top of the z-order.
inline constexpr UINT k_HIDE_FLAGS =
    SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_HIDEWINDOW;

// Shared by all instances and set only when registration succeeds, so after a failure the next
// constructor tries again.
bool s_nativeClassRegistered = false;

void registerClass()
{
    if (s_nativeClassRegistered) {
        return;
    }
    WNDCLASSW wc      = {};
    wc.style          = 0;
    // Messages sent while CreateWindowExW runs get default handling only, as the subclass is
    // installed after it returns.
    wc.lpfnWndProc    = &DefWindowProcW;
    wc.hInstance      = GetModuleHandleW(nullptr);
    wc.hbrBackground  = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    wc.lpszClassName  = NativeWindow::k_CLASS_NAME;
    s_nativeClassRegistered = RegisterClassW(&wc) != 0;
}

COLORREF colourOf(const RGBQUAD &color)
{
    // RGBQUAD stores blue first and COLORREF keeps red in the low byte, so the channels go over by
    // name: {0, 0, 255, 0} becomes RGB(255, 0, 0).
    return RGB(color.rgbRed, color.rgbGreen, color.rgbBlue);
}

// The payload builders and sendEvent must use the same allocator, since one allocates what the
// other destroys.
kyrma::Allocator *nativePayloadAllocator()
{
    return kyrma::DefaultAllocator::orDefault(nullptr);
}

// The client point of a mouse message: the signed 16-bit halves of lParam.
kemd::Datum nativeMousePayload(LPARAM lParam)
{
    kemd::ManagedDatum point(nativePayloadAllocator());
    // Going through WORD to short restores the sign, needed for points left of or above the client
    // area: 0xFFFD000C gives x 12 and y -3.
    Win32Conversion::writePoint(&point, POINT{short(WORD(lParam & 0xFFFF)),
                                              short(WORD((lParam >> 16) & 0xFFFF))});
    // Ownership passes to the caller; sendEvent destroys the payload in the end.
    return point.release();
}

kemd::Datum keyPayload(WPARAM wParam)
{
    kemd::DatumMapBuilder builder(1, nativePayloadAllocator());
    builder.pushBack("keycode", kemd::Datum::createInteger(int(wParam)));
    return builder.commit();
}

}  // close unnamed namespace

NativeWindow::Delegate::~Delegate() = default;

const char16_t NativeWindow::k_CLASS_NAME[] = u"vus-NativeWindow";

NativeWindow::NativeWindow(Delegate *delegate)
: d_window(nullptr)
, d_delegate_p(delegate)
, d_alpha(1.0)
, d_tangible(true)
, d_visibleRequested(false)
, d_topmost(false)
, d_shown(false)
, d_paintDc(nullptr)
{
    registerClass();
    d_window = CreateWindowExW(WS_EX_LAYERED, k_CLASS_NAME, u"vusm::NativeWindow window",
                               WS_POPUP | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    if (d_window) {
        // The window keeps this raw address, so the object must stay in place while subclassed.
        // The procedure and the id 0 together name the subclass and must match the removal in
        // WM_DESTROY.
        SetWindowSubclass(d_window, &windowProc, 0, reinterpret_cast<DWORD_PTR>(this));
    }
}

NativeWindow::~NativeWindow()
{
    if (d_window) {
        // DestroyWindow sends WM_DESTROY before it returns, so handle still runs on this object.
        // If the window went first, d_window is already null and nothing happens here.
        d_delegate_p = nullptr;  // the owner is going: tell it nothing
        DestroyWindow(d_window);
    }
}

int NativeWindow::fillRect(const RECT &rect, const RGBQUAD &color)
{
    if (!d_paintDc) {
        return -1;
    }
    HBRUSH brush = CreateSolidBrush(colourOf(color));
    FillRect(d_paintDc, &rect, brush);
    DeleteObject(brush);
    return 0;
}

int NativeWindow::outlineRect(const RECT &rect, int penWidth, const RGBQUAD &color)
{
    if (!d_paintDc) {
        return -1;
    }
    HPEN  pen      = CreatePen(PS_SOLID, penWidth, colourOf(color));
    void *previous = SelectObject(d_paintDc, pen);
    Rectangle(d_paintDc, rect.left, rect.top, rect.right, rect.bottom);
    // The old pen goes back before the deletion, as GDI does not delete a pen that is selected
    // into a DC.
    SelectObject(d_paintDc, previous);
    DeleteObject(pen);
    return 0;
}

void NativeWindow::show()
{
    SetWindowPos(d_window, d_topmost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, k_SHOW_FLAGS);
}

void NativeWindow::hide()
{
    SetWindowPos(d_window, nullptr, 0, 0, 0, 0, k_HIDE_FLAGS);
}

void NativeWindow::setVisible(bool visible)
{
    d_visibleRequested = visible;
    if (visible && !d_shown) {
        // Recorded before the call because SetWindowPos sends messages synchronously, and code
        // reached from them must see the new state.
        d_shown = true;
        show();
    }
    else if (!visible && d_shown) {
        d_shown = false;
        hide();
    }
}

void NativeWindow::setTopmost(bool topmost)
{
    d_topmost = topmost;
    if (d_visibleRequested) {
        d_shown = true;
        show();  // the new band at once, shown or not
    }
    else if (d_shown) {
        d_shown = false;
        hide();
    }
}

LRESULT NativeWindow::windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                 DWORD_PTR data)
{
    return WndProcPerfTools::dispatch<NativeWindow, &NativeWindow::handle>(hwnd, message, wParam,
                                                                           lParam, data);
}

// Takes ownership of the payload and destroys it on each way out: after the call, with no
// delegate, or when the delegate throws.
void NativeWindow::sendEvent(const char *name, const kemd::Datum &payload)
{
    bool handled = false;
    try {
        if (d_delegate_p) {
            d_delegate_p->onEvent(&handled, name, payload);
        }
    }
    catch (...) {
        kemd::Datum::destroy(payload, nativePayloadAllocator());
        throw;
    }
    kemd::Datum::destroy(payload, nativePayloadAllocator());
}

LRESULT NativeWindow::handle(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
      case WM_DESTROY:
        // Must precede onDestroyed: the window still receives messages such as WM_NCDESTROY, which
        // must not reach an object the delegate has deleted.
        RemoveWindowSubclass(hwnd, &windowProc, 0);
        d_window = nullptr;
        if (d_delegate_p) {
            // From here to the return no member is read; DefSubclassProc below works on the
            // arguments alone.
            d_delegate_p->onDestroyed();
        }
        break;
      case WM_PAINT: {
        PAINTSTRUCT paint = {};
        d_paintDc         = BeginPaint(hwnd, &paint);
        sendEvent("paint", kemd::Datum::createDouble(0));
        d_paintDc = nullptr;
        EndPaint(hwnd, &paint);
      } break;
      case WM_NCHITTEST:
        if (!d_tangible) {
            // Returned without default processing, which would otherwise claim the point for this
            // window.
            return HTTRANSPARENT;
        }
        break;
      case WM_KEYDOWN:
        sendEvent("keydown", keyPayload(wParam));
        break;
      case WM_KEYUP:
        sendEvent("keyup", keyPayload(wParam));
        break;
      case WM_MOUSEMOVE:
        sendEvent("mousemove", nativeMousePayload(lParam));
        break;
      case WM_LBUTTONDOWN:
        sendEvent("mousedown", nativeMousePayload(lParam));
        break;
      case WM_LBUTTONUP:
        sendEvent("mouseup", nativeMousePayload(lParam));
        break;
      default:
        break;
    }
    return DefSubclassProc(hwnd, message, wParam, lParam);
}

}  // namespace vusm
