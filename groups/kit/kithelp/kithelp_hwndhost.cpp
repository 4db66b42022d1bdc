/*
 * Connects a window to a hosted web view: messages of the subclassed window become calls on the
 * view, and the view's requests become window calls. Control enters through onMessage, which holds
 * host and view and passes the message to handle; most cases there end in tick, which lets the
 * view work and performs a due repaint. A timer keeps tick running when no input comes. The view
 * and its facets are set together in setWebView and dropped together in releaseFacets, so code
 * that runs after a call into the view must check these pointers again.
 */
#include <kithelp_hwndhost.h>

#include <kithelp_printdc.h>

#include <wingdi_dc.h>
#include <wingdi_print.h>

#include <winuser_defproc.h>
#include <winuser_desktop.h>
#include <winuser_focus.h>
#include <winuser_inject.h>
#include <winuser_input.h>
#include <winuser_layered.h>
#include <winuser_message.h>
#include <winuser_paint.h>
#include <winuser_position.h>
#include <winuser_timer.h>
#include <winuser_window.h>

#include <winbase_clock.h>

namespace kithelp {
namespace {

// Clears the pointer before the release, since Release may destroy the object and run code that
// comes back to this host; that code then finds null and not a dying object.
template <class TYPE>
void releaseAndClear(TYPE *&object)
{
    if (TYPE *held = object) {
        object = nullptr;
        held->Release();
    }
}

// The facet `IID` of `view`, or null.
template <class TYPE>
TYPE *facetOf(kitcom::IViewInput *view)
{
    // The reference that QueryInterface adds goes to the caller, who has to release it. A null
    // view and a view without the facet give the same null result.
    void *facet = nullptr;
    // The null pointer is never followed; its type picks the comInterfaceId overload, and so the
    // id.
    if (!view || FAILED(view->QueryInterface(comInterfaceId(static_cast<TYPE *>(nullptr)), &facet))) {
        return nullptr;
    }
    // A plain cast from void is right only because the pointer was asked for with the id of this
    // very type.
    return static_cast<TYPE *>(facet);
}

// One reference held for the length of a scope.
template <class TYPE>
class Hold {
  public:
    explicit Hold(TYPE *object)
    : d_object(object)
    {
        if (d_object) {
            d_object->AddRef();
        }
    }
    // A copy would release the same reference a second time, so copying is ruled out.
    Hold(const Hold &)            = delete;
    Hold &operator=(const Hold &) = delete;
    ~Hold()
    {
        if (d_object) {
            d_object->Release();
        }
    }

  private:
    TYPE *d_object;
};

// Registers the pop-up class once per process.
bool registerPopupClass()
{
    // The initializer of a local static runs once, even with several threads, and its result
    // stays: after a failed registration, later calls return false without a new attempt.
    static const bool s_registered = [] {
        WNDCLASSEXA wc   = {};
        wc.cbSize        = sizeof wc;
        wc.style         = CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc   = &DefWindowProcA;
        wc.lpszClassName = HwndHost::k_POPUP_CLASS;
        return RegisterClassExA(&wc) != 0;
    }();
    return s_registered;
}

// The range runs from 0x100 to 0x107 and so takes in key down and up, WM_CHAR, dead characters and
// their system forms. WM_UNICHAR is 0x109, outside the range, and needs its own test.
bool isKeyMessage(UINT message)
{
    return (message >= WM_KEYDOWN && message <= WM_SYSDEADCHAR) || message == WM_UNICHAR;
}

// Covers 0x201 to 0x209: down, up and double click of the left, right and middle buttons.
// WM_MOUSEMOVE (0x200) and WM_MOUSEWHEEL (0x20A) lie just outside and have their own cases in
// handle.
bool isButtonMessage(UINT message)
{
    return message >= WM_LBUTTONDOWN && message <= WM_MBUTTONDBLCLK;
}

}  // close unnamed namespace

const char HwndHost::k_POPUP_CLASS[] = "kithelp::PopupClass";

HwndHost::HwndHost(HWND window)
: HwndHost(window, 0, std::string())
{}

// The count starts at 0, so whoever creates a host must take the first reference, as createPopup
// does. Release deletes the object, so it belongs on the heap.
HwndHost::HwndHost(HWND window, int flags, const std::string &name)
: d_refCount(0)
, d_window(window)
, d_dropHelper_p(nullptr)
, d_view_p(nullptr)
, d_windowPainter_p(nullptr)
, d_deprecatedHost_p(nullptr)
, d_spellCheckHost_p(nullptr)
, d_clientPainter_p(nullptr)
, d_inspector_p(nullptr)
, d_printer_p(nullptr)
, d_flags(flags)
, d_name(name)
, d_tracking(false)
, d_destroyed(false)
, d_repaintPending(false)
, d_repaintRequestTime(0)
, d_focused(false)
{
    // Messages can reach this object from here on. Until setWebView supplies a view, onMessage
    // gives them to DefWindowProcW.
    d_subclass.install(window, this);
    d_dropHelper_p = new kitwin::HwndDropTargetHelper(window);
    d_dropHelper_p->AddRef();
    // The timer's WM_TIMER messages drive tick, without which a requested repaint would wait for
    // the next input message.
    SetTimer(window, k_TIMER_ID, k_TIMER_PERIOD, nullptr);
    d_dropHelper_p->setTarget(this);
}

HwndHost::~HwndHost()
{
    releaseFacets();
    if (kitwin::HwndDropTargetHelper *helper = d_dropHelper_p) {
        // The drag-and-drop registration holds the helper too: end it, so
        // that the helper goes and never calls this host again.
        d_dropHelper_p = nullptr;
        helper->setTarget(nullptr);
        helper->revoke();
        helper->Release();
    }
    // WM_DESTROY may have removed the subclass already, hence the test.
    if (d_subclass.installed()) {
        d_subclass.remove();
    }
}

// Runs on WM_DESTROY and again in the destructor; the second run finds null pointers and does
// nothing.
void HwndHost::releaseFacets()
{
    releaseAndClear(d_printer_p);
    releaseAndClear(d_inspector_p);
    releaseAndClear(d_clientPainter_p);
    releaseAndClear(d_spellCheckHost_p);
    releaseAndClear(d_deprecatedHost_p);
    releaseAndClear(d_windowPainter_p);
    releaseAndClear(d_view_p);
}

void HwndHost::setSpellCheckClientHost(kitcom::ISpellCheckClientHost *host)
{
    // The new reference comes before the release of the old one, so setting the host that is
    // already held cannot destroy it. Null ends the service, and QueryInterface then refuses
    // ISpellCheckClientHost.
    if (host) {
        host->AddRef();
    }
    releaseAndClear(d_spellCheckHost_p);
    d_spellCheckHost_p = host;
}

// ---------------------------------------------------------------- IUnknown

HRESULT HwndHost::QueryInterface(REFIID riid, void **object)
{
    if (!object) {
        return E_POINTER;
    }
    *object = nullptr;
    // Each interface is a separate base with its own address, so the cast must name the interface
    // asked for. IUnknown gets the IHost pointer each time, because COM compares IUnknown pointers
    // to tell whether two objects are the same.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, kitcom::IID_IHost)) {
        *object = static_cast<kitcom::IHost *>(this);
    }
    else if (IsEqualIID(riid, kitcom::IID_IPopupProps)) {
        *object = static_cast<kitcom::IPopupProps *>(this);
    }
    else if (IsEqualIID(riid, kitcom::IID_IPrinterHost)) {
        *object = static_cast<kitcom::IPrinterHost *>(this);
    }
    else if (IsEqualIID(riid, kitcom::IID_ISpellCheckClientHost) && d_spellCheckHost_p) {
        *object = static_cast<kitcom::ISpellCheckClientHost *>(this);
    }
    else if (IsEqualIID(riid, kitcom::IID_ISpellCheckClientHost_deprecated) && d_deprecatedHost_p) {
        *object = static_cast<kitcom::ISpellCheckClientHost_deprecated *>(this);
    }
    if (!*object) {
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG HwndHost::AddRef()
{
    return ULONG(++d_refCount);
}

ULONG HwndHost::Release()
{
    // The count is kept in a local because the member is gone once delete has run.
    const int count = --d_refCount;
    if (count == 0) {
        delete this;
    }
    return ULONG(count);
}

// ------------------------------------------------------------------- IHost

HRESULT HwndHost::setFocus()
{
    if (d_window) {
        SetFocus(d_window);
    }
    return S_OK;
}

HRESULT HwndHost::setCapture()
{
    if (d_window) {
        SetCapture(d_window);
    }
    return S_OK;
}

HRESULT HwndHost::releaseCapture()
{
    // ReleaseCapture acts on whichever window of the thread has the capture, so the test keeps
    // this from taking it from another window.
    if (d_window && GetCapture() == d_window) {
        ReleaseCapture();
    }
    return S_OK;
}

HRESULT HwndHost::setCursor(int, int)
{
    return S_OK;
}

HRESULT HwndHost::beep()
{
    return S_OK;
}

HRESULT HwndHost::close()
{
    if (d_window) {
        // Posted and not sent, so a view that calls close returns from its own code before the
        // window handles WM_CLOSE.
        PostMessageW(d_window, WM_CLOSE, 0, 0);
    }
    return S_OK;
}

HRESULT HwndHost::show()
{
    if (!d_window) {
        return E_FAIL;
    }
    // A hidden pop-up reports success without being shown, so S_OK does not prove that the window
    // is visible.
    if (d_flags & e_HIDDEN) {
        return S_OK;
    }
    // Acts on the top-level window: for a host inside a frame, this shows the whole frame.
    HWND root = GetAncestor(d_window, GA_ROOT);
    ShowWindow(root, (d_flags & e_NO_ACTIVATE) ? SW_SHOWNA : SW_SHOW);
    UpdateWindow(root);
    return S_OK;
}

HRESULT HwndHost::hide()
{
    if (!d_window) {
        return E_FAIL;
    }
    if (d_flags & e_HIDDEN) {
        return S_OK;
    }
    HWND root = GetAncestor(d_window, GA_ROOT);
    ShowWindow(root, SW_HIDE);
    UpdateWindow(root);
    // The flag stays set, so show has no effect until setFlags clears the bit.
    d_flags |= e_HIDDEN;
    return S_OK;
}

HRESULT HwndHost::windowRect(RECT *rect)
{
    if (!d_window) {
        return E_FAIL;
    }
    if (!rect) {
        return E_POINTER;
    }
    GetWindowRect(d_window, rect);
    return S_OK;
}

HRESULT HwndHost::rootWindowRect(RECT *rect)
{
    return windowRect(rect);
}

HRESULT HwndHost::setWindowRect(const RECT *rect)
{
    if (!rect) {
        return E_POINTER;
    }
    if (!d_window) {
        return E_FAIL;
    }
    // MoveWindow wants a size where the RECT has edges: left 100, top 50, right 500, bottom 350
    // becomes 400 by 300 at 100, 50.
    MoveWindow(d_window, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top,
               TRUE);
    return S_OK;
}

HRESULT HwndHost::screenInfo(int *bitsPerPixel, int *bitsPerColor, bool *monochrome,
                             RECT *monitorRect, RECT *workRect)
{
    if (!d_window) {
        return E_FAIL;
    }
    if (!bitsPerPixel || !bitsPerColor || !monochrome || !monitorRect || !workRect) {
        return E_POINTER;
    }
    MONITORINFOEXW info = {};
    // The size tells GetMonitorInfoW that this is the longer structure, with the device name that
    // EnumDisplaySettingsW needs below.
    info.cbSize         = sizeof info;
    GetMonitorInfoW(MonitorFromWindow(d_window, MONITOR_DEFAULTTOPRIMARY),
                    reinterpret_cast<MONITORINFO *>(&info));
    DEVMODEW mode = {};
    mode.dmSize   = sizeof mode;
    EnumDisplaySettingsW(info.szDevice, ENUM_CURRENT_SETTINGS, &mode);
    *bitsPerPixel = int(mode.dmBitsPerPel);
    *bitsPerColor = *bitsPerPixel / 3;
    *monochrome   = mode.dmBitsPerPel == 1;
    *monitorRect  = info.rcMonitor;
    *workRect     = info.rcWork;
    return S_OK;
}

HRESULT HwndHost::cursorPosition(int *x, int *y)
{
    if (!x || !y) {
        return E_POINTER;
    }
    POINT point = {0, 0};
    GetCursorPos(&point);
    // With a window the result is in its client coordinates and can be negative; without one it
    // stays in screen coordinates.
    if (d_window) {
        ScreenToClient(d_window, &point);
    }
    *x = point.x;
    *y = point.y;
    return S_OK;
}

HRESULT HwndHost::window(HWND *window)
{
    if (!window) {
        return E_POINTER;
    }
    *window = d_window;
    return S_OK;
}

HRESULT HwndHost::createPopup(int flags, int, int, int, const char *name, int,
                              kitcom::IHost **popup, void **second)
{
    if (!popup || !second) {
        return E_POINTER;
    }
    *popup  = nullptr;
    *second = nullptr;
    registerPopupClass();
    // Created without WS_VISIBLE, so the pop-up stays unseen until show is called and there is
    // time to attach a view first.
    HWND window = CreateWindowExA(WS_EX_TOOLWINDOW, k_POPUP_CLASS, "", WS_POPUP, CW_USEDEFAULT,
                                  CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                  nullptr, nullptr);
    if (!window) {
        // Reported, not hidden behind S_OK with a null host.
        return E_FAIL;
    }
    // This bit is read only here; setting it later through setFlags does not move the window.
    if (flags & e_TOPMOST) {
        SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
    // A std::string cannot be made from a null pointer, so a missing name becomes an empty one.
    HwndHost *host = new HwndHost(window, flags, name ? name : "");
    // This first reference is the caller's, handed over through popup.
    host->AddRef();
    *popup = host;
    return S_OK;
}

HRESULT HwndHost::setWebView(kitcom::IViewInput *view)
{
    if (!view) {
        return E_INVALIDARG;
    }
    // Taken before the old view is released, so that setting the same view again does not destroy
    // it.
    view->AddRef();
    releaseAndClear(d_view_p);
    d_view_p = view;
    releaseAndClear(d_windowPainter_p);
    // Each facet is asked for anew, and becomes null if the new view lacks it, so no facet of the
    // former view stays in use.
    d_windowPainter_p = facetOf<kitcom::IViewWindowPainter>(view);
    releaseAndClear(d_clientPainter_p);
    d_clientPainter_p = facetOf<kitcom::IViewClientPainter>(view);
    releaseAndClear(d_printer_p);
    d_printer_p = facetOf<kitcom::IViewPrinter>(view);
    releaseAndClear(d_inspector_p);
    d_inspector_p = facetOf<kitcom::IViewInspector>(view);
    return S_OK;
}

int HwndHost::setWindowRegion(void *region, BOOL redraw)
{
    // Once the call succeeds, Windows owns the region, and the caller must neither change nor
    // delete it.
    return SetWindowRgn(d_window, static_cast<HRGN>(region), redraw);
}

HRESULT HwndHost::setInactive(bool inactive)
{
    if (d_view_p) {
        d_view_p->setActive(!inactive, 0);
    }
    return S_OK;
}

HRESULT HwndHost::startDrag()
{
    return E_NOTIMPL;
}

HRESULT HwndHost::endDrag()
{
    return E_NOTIMPL;
}

HRESULT HwndHost::setToolTip(const WCHAR *)
{
    return E_NOTIMPL;
}

HRESULT HwndHost::requestRepaint(int)
{
    if (!d_window) {
        return E_FAIL;
    }
    // Pending is its own flag: a request at clock value 0 still counts.
    if (!d_repaintPending) {
        d_repaintPending     = true;
        // Only the first request of a batch sets the time. If each one did, a steady stream of
        // requests could put the repaint off without end.
        d_repaintRequestTime = GetTickCount64();
    }
    return S_OK;
}

// ------------------------------------------------------------- IPopupProps

HRESULT HwndHost::setFlags(int flags)
{
    // Only stores the bits. The hidden and no-activation bits are read at the next show, hide or
    // mouse activation, so a window already on screen does not change now.
    d_flags = flags;
    return S_OK;
}

HRESULT HwndHost::flags(int *flags)
{
    if (!flags) {
        return E_POINTER;
    }
    *flags = d_flags;
    return S_OK;
}

// ------------------------------------------------------------ IPrinterHost

HRESULT HwndHost::print(int value)
{
    // From here on each exit must undo what has been started: EndDoc after StartDocA, endPrint
    // after beginPrint, and DeleteDC for the chosen context.
    if (!d_printer_p) {
        return E_FAIL;
    }
    HDC dc = PrintDc::choose();
    if (!dc) {
        return E_FAIL;
    }
    const int dpi    = GetDeviceCaps(dc, LOGPIXELSX);
    const int width  = GetDeviceCaps(dc, HORZRES);
    const int height = GetDeviceCaps(dc, VERTRES);
    // With -1 left in place by beginPrint, the page loop does not run at all.
    int       pages  = -1;
    d_printer_p->beginPrint(value, width, height, dpi, &pages);

    HRESULT  result   = E_FAIL;
    DOCINFOA document = {};
    document.cbSize      = sizeof document;
    document.lpszDocName = "KVO Full-Page Print";
    if (StartDocA(dc, &document) <= 0) {
        d_printer_p->endPrint();
        DeleteDC(dc);
        return E_FAIL;
    }
    for (int page = 0; page < pages; ++page) {
        // The page is drawn only if StartPage succeeded, since the right side of the test is
        // skipped otherwise. Either failure gives up the remaining pages.
        if (StartPage(dc) <= 0 || FAILED(d_printer_p->printPage(page, dc))) {
            EndPage(dc);
            EndDoc(dc);
            d_printer_p->endPrint();
            DeleteDC(dc);
            return E_FAIL;
        }
        if (EndPage(dc) <= 0) {
            EndDoc(dc);
            d_printer_p->endPrint();
            DeleteDC(dc);
            return E_FAIL;
        }
    }
    if (EndDoc(dc) <= 0) {
        d_printer_p->endPrint();
        DeleteDC(dc);
        return E_FAIL;
    }
    // The toolkit expects E_NOTIMPL for a finished print.
    result = SUCCEEDED(d_printer_p->endPrint()) ? E_NOTIMPL : E_FAIL;
    DeleteDC(dc);
    return result;
}

// --------------------------------------------------- ISpellCheckClientHost

HRESULT HwndHost::connectClient(kitcom::ISpellCheckClient *client)
{
    // Only forwards: without a spell-check host the client gets E_FAIL.
    return d_spellCheckHost_p ? d_spellCheckHost_p->connectClient(client) : E_FAIL;
}

HRESULT HwndHost::disconnectClient(kitcom::ISpellCheckClient *client)
{
    return d_spellCheckHost_p ? d_spellCheckHost_p->disconnectClient(client) : E_FAIL;
}

HRESULT HwndHost::connectClient(IUnknown *client)
{
    return d_deprecatedHost_p ? d_deprecatedHost_p->connectClient(client) : E_FAIL;
}

HRESULT HwndHost::disconnectClient(IUnknown *client)
{
    return d_deprecatedHost_p ? d_deprecatedHost_p->disconnectClient(client) : E_FAIL;
}

// --------------------------------------------------------- window messages

LRESULT HwndHost::onMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!d_view_p) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    // A call into the view may make others release this host or replace the view. The two
    // references keep both alive until handle returns; self is declared first and so is released
    // last.
    Hold<kitcom::IHost>      self(this);
    Hold<kitcom::IViewInput> view(d_view_p);
    return handle(window, message, wParam, lParam);
}

LRESULT HwndHost::handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
      case WM_CREATE:
      case WM_ERASEBKGND:
      case WM_SETCURSOR:
        return 0;
      case WM_SIZE: {
        // The view gets its new size before the invalidation, so the next paint is done at that
        // size. FALSE leaves the background unerased, which avoids a flash.
        RECT client;
        if (!GetClientRect(window, &client)) {
            return DefWindowProcW(window, message, wParam, lParam);
        }
        d_view_p->resize(client.right - client.left, client.bottom - client.top);
        InvalidateRect(window, &client, FALSE);
        return tick();
      }
      case WM_PAINT:
        return paint() ? 0 : DefWindowProcW(window, message, wParam, lParam);
      case WM_MOUSEACTIVATE:
        // The click still reaches the view, but the pop-up does not take activation from the
        // window the user works in.
        if (d_flags & e_NO_ACTIVATE) {
            return MA_NOACTIVATE;
        }
        return DefWindowProcW(window, message, wParam, lParam);
      case WM_SETFOCUS:
        d_view_p->setFocus();
        d_focused = true;
        return tick();
      case WM_KILLFOCUS:
        d_view_p->killFocus();
        d_focused = false;
        return tick();
      case WM_INPUTLANGCHANGE:
        // The message goes to the view only while it has the focus, which the two cases above
        // record.
        if (d_focused) {
            d_view_p->imeEvent(window, message, wParam, lParam);
        }
        return tick();
      case WM_IME_STARTCOMPOSITION:
      case WM_IME_ENDCOMPOSITION:
      case WM_IME_COMPOSITION:
      case WM_IME_SETCONTEXT:
        d_view_p->imeEvent(window, message, wParam, lParam);
        return tick();
      case WM_MOUSEMOVE:
        // Windows reports a leave once per TrackMouseEvent call. The flag avoids asking again on
        // each move, and WM_MOUSELEAVE clears it so that the next entry asks anew.
        if (!d_tracking) {
            TRACKMOUSEEVENT track = {};
            track.cbSize          = sizeof track;
            track.dwFlags         = TME_LEAVE;
            track.hwndTrack       = window;
            TrackMouseEvent(&track);
            d_tracking = true;
        }
        d_view_p->mouseEvent(window, message, wParam, lParam, 0);
        return tick();
      case WM_MOUSEWHEEL:
      case WM_MOUSEHWHEEL:
        d_view_p->mouseWheelEvent(window, message, wParam, lParam, 0);
        return tick();
      case WM_MOUSELEAVE:
        d_tracking = false;
        d_view_p->mouseEvent(window, message, wParam, lParam, 0);
        return tick();
      case WM_TIMER:
        return tick();
      case WM_PRINTCLIENT: {
        RECT client;
        if (GetClientRect(window, &client) && d_clientPainter_p) {
            // For this message wParam is the device context to draw into, supplied by the sender.
            d_clientPainter_p->paintClient(reinterpret_cast<void *>(wParam), 0, 0, &client);
        }
        return 0;
      }
      case WM_DESTROY: {
        d_destroyed = true;
        // Cleared before the view hears of the end, so that calls it makes back into the host find
        // no window and do not use a dying handle.
        d_window    = nullptr;
        d_subclass.remove();
        Hold<kitcom::IHost> self(this);
        if (d_view_p) {
            d_view_p->destroy();
        }
        // This drops the host's own references; the view object itself lasts at least until
        // onMessage returns, thanks to the reference held there.
        releaseFacets();
        return 0;
      }
      default:
        break;
    }
    // Ranges of messages cannot be case labels here, so they are tested after the switch.
    if (isKeyMessage(message)) {
        d_view_p->keyEvent(window, message, wParam, lParam, modifiers(), 0);
        return tick();
    }
    if (isButtonMessage(message)) {
        d_view_p->mouseEvent(window, message, wParam, lParam, 0);
        return tick();
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT HwndHost::tick()
{
    // The pointer is tested again because the view call just before may have destroyed the window,
    // which clears it.
    if (d_view_p) {
        d_view_p->tick();
    }
    if (d_repaintPending) {
        const double elapsed = double(GetTickCount64() - d_repaintRequestTime) / 1000.0;
        // The limit is about 16.7 ms after the first request: at 16 ms the repaint still waits, at
        // 17 ms it is done. A later tick picks up one that had to wait.
        if (elapsed >= 1.0 / 60.0) {
            // Cleared before painting, so that a request made by the view while it paints is kept
            // for a later tick.
            d_repaintPending = false;
            paint();
        }
    }
    return 0;
}

bool HwndHost::paint()
{
    // The window painter comes first and does the whole job; the client painter is looked at only
    // without it.
    if (d_windowPainter_p) {
        d_windowPainter_p->paintWindow(d_window);
        return true;
    }
    if (d_clientPainter_p) {
        RECT client;
        if (!GetClientRect(d_window, &client)) {
            // Makes handle pass WM_PAINT to DefWindowProcW, which validates the window.
            return false;
        }
        // Only validates: the client painter draws on WM_PRINTCLIENT.
        PAINTSTRUCT ps;
        if (BeginPaint(d_window, &ps)) {
            EndPaint(d_window, &ps);
        }
    }
    return true;
}

int HwndHost::modifiers() const
{
    int result = 0;
    // The high bit of GetKeyState means that the key is down; the low bit, used for the two lock
    // keys below, means that it is switched on. Shift held with Caps Lock on gives 0x201.
    if (GetKeyState(VK_SHIFT) & 0x8000) {
        result |= 1;
    }
    if (GetKeyState(VK_CONTROL) & 0x8000) {
        result |= 2;
    }
    if (GetKeyState(VK_MENU) & 0x8000) {
        result |= 4;
    }
    if (GetKeyState(VK_CAPITAL) & 1) {
        result |= 0x200;
    }
    if (GetKeyState(VK_NUMLOCK) & 1) {
        result |= 0x400;
    }
    return result;
}

POINT HwndHost::toClient(int x, int y) const
{
    // With the client area's corner at 100, 50 on the screen, the screen point 130, 90 becomes 30,
    // 40. Without a window the point is returned unchanged.
    POINT point = {x, y};
    if (d_window) {
        ScreenToClient(d_window, &point);
    }
    return point;
}

// ------------------------------------------------------------- drag, drop

DWORD HwndHost::dragEnter(IDataObject *data, DWORD, int x, int y, DWORD effect)
{
    if (!d_view_p) {
        // An effect of 0 is DROPEFFECT_NONE: with no view, the drag is refused.
        return 0;
    }
    const POINT client = toClient(x, y);
    // The view gets the point in both coordinate systems and may overwrite effect, a local copy.
    // If it writes nothing, the effect passed in is returned as it came.
    d_view_p->dragEnter(data, client.x, client.y, x, y, &effect);
    return effect;
}

DWORD HwndHost::dragOver(IDataObject *, DWORD, int x, int y, DWORD effect)
{
    if (!d_view_p) {
        return 0;
    }
    const POINT client = toClient(x, y);
    d_view_p->dragOver(client.x, client.y, x, y, &effect);
    return effect;
}

void HwndHost::dragLeave(IDataObject *)
{
    if (d_view_p) {
        d_view_p->dragLeave();
    }
}

DWORD HwndHost::drop(IDataObject *, DWORD, int x, int y, DWORD effect)
{
    if (!d_view_p) {
        return 0;
    }
    const POINT client = toClient(x, y);
    // The data object is not passed on here; the view was given it in dragEnter.
    d_view_p->drop(client.x, client.y, x, y, &effect);
    return effect;
}

}  // namespace kithelp
