#include <vusm_desktopwindow.h>

#include <vusm_desktopwindowdelegate.h>
#include <vusm_dwmapiutil.h>
#include <vusm_win32conversion.h>
#include <vusm_wndprocperftools.h>

#include <vusu_monitorutil.h>

#include <moxst_statvalueprinter.h>

#include <mefma_taggedallocatorutil.h>

#include <kivl_logstream.h>

#include <kemd_datum.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>

#include <kyrma_defaultallocator.h>
#include <kyrs_stopwatch.h>

#include <wincom_appbar.h>

#include <wingdi_draw.h>
#include <wingdi_object.h>

#include <winuser_defproc.h>
#include <winuser_desktop.h>
#include <winuser_focus.h>
#include <winuser_inject.h>
#include <winuser_input.h>
#include <winuser_layered.h>
#include <winuser_menu.h>
#include <winuser_message.h>
#include <winuser_messagenumbers.h>
#include <winuser_paint.h>
#include <winuser_position.h>
#include <winuser_session.h>
#include <winuser_subclass.h>
#include <winuser_window.h>

#include <winbase_dwmtypes.h>
#include <winbase_module.h>
#include <winbase_process.h>
#include <winbase_system.h>

#include <cstdio>
#include <mutex>
#include <sstream>
#include <string_view>

namespace vusm {
namespace {

KIVL_LOG_SET_CATEGORY("VUSM.DesktopWindow");

inline constexpr UINT k_APPBAR_MESSAGE      = WM_USER + 1;
inline constexpr UINT k_ACTIVATION_MESSAGE  = WM_USER + 5;
inline constexpr UINT k_LAST_USER_MESSAGE   = 0x7FFF;
inline constexpr int  k_CLASS_NAME_CAPACITY = 1024;

WORD lowWord(std::uintptr_t value)
{
    return WORD(value & 0xFFFF);
}

WORD highWord(std::uintptr_t value)
{
    return WORD((value >> 16) & 0xFFFF);
}

// The signed 16-bit halves of an lParam: a point.
int xOf(LPARAM lParam)
{
    return short(lowWord(std::uintptr_t(lParam)));
}

int yOf(LPARAM lParam)
{
    return short(highWord(std::uintptr_t(lParam)));
}

// A handle as the log prints it: zero-padded hexadecimal digits.
struct HandleText {
    explicit HandleText(HWND handle)
    {
        std::snprintf(text, sizeof text, "%016llX",
                      static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(handle)));
    }
    char text[20];
};

std::ostream &operator<<(std::ostream &stream, const HandleText &handle)
{
    return stream << handle.text;
}

HINSTANCE moduleInstance()
{
    return GetModuleHandleW(nullptr);
}

// Registers a class of the desktop windows once per process.
void registerClassOnce(bool *registered, const char16_t *name)
{
    if (*registered) {
        return;
    }
    WNDCLASSW wc     = {};
    wc.style         = 0;
    wc.lpfnWndProc   = &DefWindowProcW;
    wc.hInstance     = moduleInstance();
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
    wc.lpszClassName = name;
    *registered      = RegisterClassW(&wc) != 0;
}

bool s_windowClassRegistered       = false;
bool s_focusCatcherClassRegistered = false;
HWND s_focusCatcher                = nullptr;

// The never-shown window that takes the focus while the thread is not in
// front, made on first need.
HWND focusCatcher()
{
    if (!s_focusCatcher || !IsWindow(s_focusCatcher)) {
        registerClassOnce(&s_focusCatcherClassRegistered,
                          DesktopWindow::k_FOCUS_CATCHER_CLASS_NAME);
        s_focusCatcher = CreateWindowExW(0, DesktopWindow::k_FOCUS_CATCHER_CLASS_NAME,
                                         u"vusm::DesktopWindow FocusCatcher", WS_POPUP,
                                         CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                         CW_USEDEFAULT, GetDesktopWindow(), nullptr,
                                         moduleInstance(), nullptr);
    }
    return s_focusCatcher;
}

// The session-notification functions of "wtsapi32.dll", resolved at most
// once per process.
typedef BOOL (*RegisterSessionFn)(HWND, DWORD);
typedef BOOL (*UnregisterSessionFn)(HWND);

struct SessionFunctions {
    RegisterSessionFn   registerWindow   = nullptr;
    UnregisterSessionFn unregisterWindow = nullptr;
};

SessionFunctions &sessionFunctions()
{
    static SessionFunctions s_functions;
    static std::once_flag   s_once;
    std::call_once(s_once, [] {
        OSVERSIONINFOW version      = {};
        version.dwOSVersionInfoSize = sizeof version;
        if (!GetVersionExW(&version) || version.dwPlatformId != VER_PLATFORM_WIN32_NT
            || version.dwMajorVersion <= 5) {
            return;
        }
        HMODULE library = LoadLibraryW(u"wtsapi32.dll");
        if (!library) {
            KIVL_LOG_ERROR << "Unable to load wtsapi32.dll on a Vista or higher OS "
                           << GetLastError();
            return;
        }
        s_functions.registerWindow = reinterpret_cast<RegisterSessionFn>(
            GetProcAddress(library, "WTSRegisterSessionNotification"));
        s_functions.unregisterWindow = reinterpret_cast<UnregisterSessionFn>(
            GetProcAddress(library, "WTSUnRegisterSessionNotification"));
        if (!s_functions.registerWindow || !s_functions.unregisterWindow) {
            KIVL_LOG_ERROR << "Could not find the correct entry points in wtsapi32.dll "
                           << GetLastError();
            s_functions = SessionFunctions();
        }
    });
    return s_functions;
}

APPBARDATA appBarData(HWND window)
{
    APPBARDATA data       = {};
    data.cbSize           = sizeof data;
    data.hWnd             = window;
    data.uCallbackMessage = k_APPBAR_MESSAGE;
    return data;
}

void setZOrder(HWND window, HWND after)
{
    SetWindowPos(window, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void applyFrame(HWND window)
{
    SetWindowPos(window, nullptr, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Payload builders: maps of integers with fixed keys, in the default
// allocator (the payload lives for one call).
kyrma::Allocator *payloadAllocator()
{
    return kyrma::DefaultAllocator::orDefault(nullptr);
}

struct PayloadKey {
    const char *key;
    kemd::Datum value;
};

kemd::Datum payloadMap(std::initializer_list<PayloadKey> keys)
{
    kemd::DatumMapBuilder builder(int(keys.size()), payloadAllocator());
    for (const PayloadKey &entry : keys) {
        builder.pushBack(entry.key, entry.value);
    }
    return builder.commit();
}

kemd::Datum integer(int value)
{
    return kemd::Datum::createInteger(value);
}

kemd::Datum integer64(std::int64_t value)
{
    return kemd::Datum::createInteger64(value, payloadAllocator());
}

// "button", "x", "y", "ncHitTestValue".
kemd::Datum mousePayload(int button, LPARAM lParam, WPARAM wParam)
{
    return payloadMap({{"button", integer(button)},
                       {"x", integer(xOf(lParam))},
                       {"y", integer(yOf(lParam))},
                       {"ncHitTestValue", integer(int(wParam))}});
}

}  // close unnamed namespace

const char16_t DesktopWindow::k_CLASS_NAME[]               = u"vus-DesktopWindow";
const char16_t DesktopWindow::k_FOCUS_CATCHER_CLASS_NAME[] = u"vus-DesktopWindow-FocusCatcher";

// ---- Life

DesktopWindow::DesktopWindow(DesktopWindowDelegate *delegate, kyrma::Allocator *allocator)
: d_window(nullptr)
, d_sizeMoveState(e_NONE)
, d_sizingEdge(0)
, d_lastClientSize(0)
, d_delegate_p(delegate)
, d_borderWidths{5, 5, 5, 5}
, d_minWidth(0)
, d_minHeight(0)
, d_maxWidth(-1)
, d_maxHeight(-1)
, d_cornerRadius(0)
, d_useDefaultChrome(true)
, d_glass(false)
, d_childHitRects(mefma::TaggedAllocatorUtil::allocatorFor(
      kyrma::DefaultAllocator::orDefault(allocator), "d_childHitRects"))
, d_opaque(true)
, d_alpha(1.0f)
, d_activatable(true)
, d_programmaticMove(false)
, d_desktopToolbar(false)
, d_desktopToolbarEdge(0)
, d_colorKey(k_DEFAULT_COLOR_KEY)
, d_mouseTracking(false)
, d_showState(e_RESTORED)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
{
    registerClassOnce(&s_windowClassRegistered, k_CLASS_NAME);
    d_window = CreateWindowExW(0, k_CLASS_NAME, u"vusm::DesktopWindow window",
                               WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                               moduleInstance(), nullptr);
    if (!d_window) {
        KIVL_LOG_ERROR << "Could not create the window " << GetLastError();
        return;
    }
    SetWindowSubclass(d_window, &windowProc, 0, reinterpret_cast<DWORD_PTR>(this));
    const SessionFunctions &session = sessionFunctions();
    if (session.registerWindow && !session.registerWindow(d_window, NOTIFY_FOR_THIS_SESSION)) {
        KIVL_LOG_ERROR << "Could not register for session notifications " << GetLastError();
    }
    updateRegion();
}

DesktopWindow::~DesktopWindow()
{
    if (d_window) {
        d_delegate_p = nullptr;  // the owner is going: tell it nothing
        DestroyWindow(d_window);
    }
}

// ---- Operations

void DesktopWindow::move(int x, int y, int width, int height)
{
    RECT now = {};
    GetWindowRect(d_window, &now);
    const bool moves  = now.left != x || now.top != y;
    const bool resize = now.right - now.left != width || now.bottom - now.top != height;
    if (IsWindowVisible(d_window) && moves && resize) {
        d_programmaticMove = true;
        MoveWindow(d_window, x, y, width, height, TRUE);
        d_programmaticMove = false;
    }
    else {
        MoveWindow(d_window, x, y, width, height, TRUE);
    }
}

void DesktopWindow::applyStyles(int index, DWORD add, DWORD remove)
{
    const DWORD style = DWORD(GetWindowLongW(d_window, index));
    SetWindowLongW(d_window, index, LONG((style | add) & ~remove));
}

void DesktopWindow::setUseDefaultChrome(bool flag)
{
    if (flag == d_useDefaultChrome) {
        return;
    }
    d_useDefaultChrome = flag;
    applyStyles(GWL_STYLE, flag ? WS_CAPTION : 0, flag ? 0 : WS_CAPTION);
    applyFrame(d_window);
    updateRegion();
}

void DesktopWindow::setGlassEffect(bool flag)
{
    BOOL enabled = FALSE;
    if (DwmApiUtil::DwmIsCompositionEnabled(&enabled) == S_OK && !enabled) {
        d_glass = false;
        return;
    }
    d_glass               = flag;
    const int     extent  = flag ? -1 : 0;
    const MARGINS margins = {extent, extent, extent, extent};
    DwmApiUtil::DwmExtendFrameIntoClientArea(d_window, &margins);
}

void DesktopWindow::applyOpacity(bool opaque)
{
    if (opaque) {
        applyStyles(GWL_EXSTYLE, 0, WS_EX_LAYERED);
        RedrawWindow(d_window, nullptr, nullptr,
                     RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_FRAME);
        return;
    }
    applyStyles(GWL_EXSTYLE, WS_EX_LAYERED, 0);
    SetLayeredWindowAttributes(d_window, d_colorKey, BYTE(d_alpha * 255),
                               LWA_COLORKEY | (d_alpha < 1.0f ? LWA_ALPHA : 0));
}

void DesktopWindow::updateRegion()
{
    RECT window = {};
    GetWindowRect(d_window, &window);
    const int width  = window.right - window.left;
    const int height = window.bottom - window.top;
    const DWORD style = DWORD(GetWindowLongW(d_window, GWL_STYLE));
    if (!(style & WS_THICKFRAME) && d_cornerRadius != 0) {
        SetWindowRgn(d_window,
                     CreateRoundRectRgn(0, 0, width, height, d_cornerRadius, d_cornerRadius),
                     TRUE);
    }
    else {
        SetWindowRgn(d_window, nullptr, TRUE);
    }
    if (d_delegate_p) {
        if (d_useDefaultChrome) {
            RECT client = {};
            GetClientRect(d_window, &client);
            d_delegate_p->onContentRect(0, 0, client.right, client.bottom);
        }
        else {
            d_delegate_p->onContentRect(0, 0, width, height);
        }
    }
}

int DesktopWindow::showCommand() const
{
    return d_activatable ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE;
}

int DesktopWindow::installAsDesktopToolbar(int edge, int, int monitorIndex)
{
    d_desktopToolbarEdge = edge;
    if (!d_desktopToolbar) {
        if (!(DWORD(GetWindowLongW(d_window, GWL_EXSTYLE)) & WS_EX_TOOLWINDOW)) {
            const bool visible = IsWindowVisible(d_window);
            if (visible) {
                ShowWindow(d_window, SW_HIDE);
            }
            applyStyles(GWL_EXSTYLE, WS_EX_TOOLWINDOW, 0);
            applyFrame(d_window);
            if (visible) {
                ShowWindow(d_window, showCommand());
            }
        }
        APPBARDATA data = appBarData(d_window);
        SHAppBarMessage(ABM_NEW, &data);
        d_desktopToolbar = true;
    }
    positionOnMonitor(monitorIndex);
    return 0;
}

void DesktopWindow::positionOnMonitor(int monitorIndex)
{
    RECT monitor = {};
    if (monitorIndex < 0 || !vusu::MonitorUtil::getMonitorRect(monitorIndex, &monitor)) {
        monitor = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    }
    RECT window = {};
    GetWindowRect(d_window, &window);
    const int width  = window.right - window.left;
    const int height = window.bottom - window.top;

    // The monitor's full extent across the docked side, the window's
    // thickness along it.
    APPBARDATA data = appBarData(d_window);
    data.uEdge      = UINT(d_desktopToolbarEdge);
    data.rc         = monitor;
    switch (d_desktopToolbarEdge) {
      case ABE_LEFT: data.rc.right = monitor.left + width; break;
      case ABE_TOP: data.rc.bottom = monitor.top + height; break;
      case ABE_RIGHT: data.rc.left = monitor.right - width; break;
      case ABE_BOTTOM: data.rc.top = monitor.bottom - height; break;
      default: break;
    }
    SHAppBarMessage(ABM_QUERYPOS, &data);
    switch (d_desktopToolbarEdge) {
      case ABE_LEFT: data.rc.right = data.rc.left + width; break;
      case ABE_TOP: data.rc.bottom = data.rc.top + height; break;
      case ABE_RIGHT: data.rc.left = data.rc.right - width; break;
      case ABE_BOTTOM: data.rc.top = data.rc.bottom - height; break;
      default: break;
    }
    SHAppBarMessage(ABM_SETPOS, &data);
    MoveWindow(d_window, data.rc.left, data.rc.top, data.rc.right - data.rc.left,
               data.rc.bottom - data.rc.top, TRUE);
}

void DesktopWindow::onAppBarNotification(WPARAM notification, LPARAM lParam)
{
    APPBARDATA data = appBarData(d_window);
    switch (notification) {
      case ABN_STATECHANGE:
        setZOrder(d_window, (SHAppBarMessage(ABM_GETSTATE, &data) & ABS_ALWAYSONTOP)
                                ? HWND_TOPMOST
                                : HWND_BOTTOM);
        break;
      case ABN_POSCHANGED:
        positionOnMonitor(-1);
        break;
      case ABN_FULLSCREENAPP:
        if (lParam) {
            setZOrder(d_window, HWND_BOTTOM);
        }
        else if (SHAppBarMessage(ABM_GETSTATE, &data) & ABS_ALWAYSONTOP) {
            setZOrder(d_window, HWND_TOPMOST);
        }
        positionOnMonitor(-1);
        break;
      default:
        break;
    }
}

void DesktopWindow::uninstallAsDesktopToolbar()
{
    if (!d_desktopToolbar) {
        return;
    }
    APPBARDATA data = appBarData(d_window);
    SHAppBarMessage(ABM_REMOVE, &data);
    if (IsWindowVisible(d_window)) {
        ShowWindow(d_window, SW_HIDE);
        applyStyles(GWL_EXSTYLE, 0, WS_EX_TOOLWINDOW);
        applyFrame(d_window);
        ShowWindow(d_window, showCommand());
    }
    else {
        applyStyles(GWL_EXSTYLE, 0, WS_EX_TOOLWINDOW);
        applyFrame(d_window);
    }
    d_desktopToolbar = false;
}

void DesktopWindow::reparent(HWND parent)
{
    applyStyles(GWL_STYLE, parent ? WS_CHILD : 0, parent ? 0 : WS_CHILD);
    applyFrame(d_window);
    SetParent(d_window, parent);
}

void DesktopWindow::setOwner(HWND owner)
{
    SetWindowLongPtrW(d_window, GWL_HWNDPARENT, reinterpret_cast<LONG_PTR>(owner));
}

int DesktopWindow::addChildHitRect(int left, int top, int right, int bottom)
{
    d_childHitRects.push_back(HitRect{left, top, right, bottom});
    return int(d_childHitRects.size()) - 1;
}

void DesktopWindow::updateChildHitRect(int index, int left, int top, int right, int bottom)
{
    if (index < 0 || index >= int(d_childHitRects.size())) {
        return;
    }
    d_childHitRects[std::size_t(index)] = HitRect{left, top, right, bottom};
}

bool DesktopWindow::isMaximized() const
{
    WINDOWPLACEMENT placement = {};
    placement.length          = sizeof placement;
    return GetWindowPlacement(d_window, &placement) && placement.showCmd == UINT(SW_SHOWMAXIMIZED);
}

void DesktopWindow::setBorderWidths(int left, int top, int right, int bottom)
{
    d_borderWidths[0] = left;
    d_borderWidths[1] = top;
    d_borderWidths[2] = right;
    d_borderWidths[3] = bottom;
}

void DesktopWindow::setMinimumSize(int width, int height)
{
    d_minWidth  = width;
    d_minHeight = height;
}

void DesktopWindow::setMaximumSize(int width, int height)
{
    d_maxWidth  = width;
    d_maxHeight = height;
}

void DesktopWindow::setCornerRadius(int radius)
{
    d_cornerRadius = radius;
    updateRegion();
}

void DesktopWindow::setActivatable(bool activatable)
{
    d_activatable = activatable;
}

void DesktopWindow::setAlpha(float alpha)
{
    d_alpha = alpha;
}

void DesktopWindow::setOpaque(bool opaque)
{
    d_opaque = opaque;
}

void DesktopWindow::setColorKey(DWORD colorKey)
{
    d_colorKey = colorKey;
}

// ---- Activation

bool DesktopWindow::requestActivation(HWND window)
{
    char16_t  name[k_CLASS_NAME_CAPACITY];
    const HWND front = GetForegroundWindow();
    if (0 == GetClassNameW(front, name, k_CLASS_NAME_CAPACITY)) {
        KIVL_LOG_INFO << "Unable to determine current FG window class name " << GetLastError();
        return false;
    }
    if (std::u16string_view(name) != std::u16string_view(k_CLASS_NAME)) {
        return false;
    }
    PostMessageW(front, k_ACTIVATION_MESSAGE, reinterpret_cast<WPARAM>(window), 0);
    return true;
}

void DesktopWindow::forceForegroundWindow(HWND window)
{
    const DWORD current = GetCurrentThreadId();
    const DWORD front   = GetWindowThreadProcessId(GetForegroundWindow(), nullptr);
    if (current == 0 || front == 0) {
        return;
    }
    KIVL_LOG_INFO << "Starting forceForegroundWindow(" << HandleText(window) << ") to TID "
                  << current << " from TID " << front;
    kyrs::Stopwatch stopwatch;
    stopwatch.start();
    if (current != front) {
        AttachThreadInput(current, front, TRUE);
        SetForegroundWindow(window);
        AttachThreadInput(current, front, FALSE);
    }
    else {
        SetForegroundWindow(window);
    }
    stopwatch.stop();
    const auto nanoseconds = static_cast<std::int64_t>(stopwatch.elapsedTime() * 1000000000.0);
    std::ostringstream elapsed;
    moxst::StatValuePrinter::printTimeInterval(elapsed, nanoseconds, 3);
    KIVL_LOG_INFO << "Finished forceForegroundWindow(" << HandleText(window) << ") taking "
                  << elapsed.str();
}

// ---- The window procedure

LRESULT DesktopWindow::windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                  DWORD_PTR data)
{
    return WndProcPerfTools::dispatch<DesktopWindow, &DesktopWindow::handle>(hwnd, message, wParam,
                                                                             lParam, data);
}

int DesktopWindow::sendEvent(const char *name, const kemd::Datum &payload)
{
    int handled = 0;
    try {
        if (d_delegate_p) {
            handled = d_delegate_p->onEvent(name, payload);
        }
    }
    catch (...) {
        kemd::Datum::destroy(payload, payloadAllocator());
        throw;
    }
    kemd::Datum::destroy(payload, payloadAllocator());
    return handled;
}

int DesktopWindow::sendEvent(const char *name)
{
    return sendEvent(name, kemd::Datum::createDouble(0));
}

void DesktopWindow::track(HWND hwnd, DWORD flags)
{
    if (d_mouseTracking) {
        return;
    }
    d_mouseTracking       = true;
    TRACKMOUSEEVENT event = {sizeof(TRACKMOUSEEVENT), flags, hwnd, 0};
    if (!TrackMouseEvent(&event)) {
        d_mouseTracking = false;
    }
}

void DesktopWindow::onDestroy()
{
    sendEvent("destroy");
    const SessionFunctions &session = sessionFunctions();
    if (session.unregisterWindow && !session.unregisterWindow(d_window)) {
        KIVL_LOG_ERROR << "Could not unregister from session notifications " << GetLastError();
    }
    RemoveWindowSubclass(d_window, &windowProc, 0);
    d_window = nullptr;
    if (d_delegate_p) {
        d_delegate_p->onDestroyed();
    }
}

LRESULT DesktopWindow::onSize(HWND hwnd, WPARAM wParam, LPARAM lParam)
{
    if (wParam == SIZE_RESTORED) {
        const DWORD size = DWORD(std::uintptr_t(lParam));
        if (d_sizeMoveState == e_SIZING) {
            const char *name = (GetAsyncKeyState(VK_SHIFT) & 0x8000) ? "scaling_changed"
                                                                     : "size_changed";
            sendEvent(name, payloadMap({{"oldHeight", integer(highWord(d_lastClientSize))},
                                        {"oldWidth", integer(lowWord(d_lastClientSize))},
                                        {"newHeight", integer(highWord(size))},
                                        {"newWidth", integer(lowWord(size))}}));
        }
        d_lastClientSize = size;
    }
    // Each show state is announced once per change.
    static const ShowState   states[] = {e_RESTORED, e_MINIMIZED, e_MAXIMIZED};
    static const char *const names[]  = {"restored", "minimized", "maximized"};
    int                      handled  = 0;
    if (wParam <= SIZE_MAXIMIZED) {
        if (d_showState == states[wParam]) {
            return DefSubclassProc(hwnd, WM_SIZE, wParam, lParam);
        }
        d_showState = states[wParam];
        handled     = sendEvent(names[wParam]);
    }
    else if (wParam == SIZE_MAXSHOW) {
        handled = sendEvent("maxshow");
    }
    else if (wParam == SIZE_MAXHIDE) {
        handled = sendEvent("maxhide");
    }
    return handled ? 0 : DefSubclassProc(hwnd, WM_SIZE, wParam, lParam);
}

void DesktopWindow::onWindowPosChanging(WINDOWPOS *position)
{
    if (d_delegate_p && d_delegate_p->onWindowPosChanging(position)) {
        return;
    }
    if (position->flags & (SWP_NOSIZE | SWP_NOMOVE)) {
        return;
    }
    if (d_maxWidth >= 0) {
        position->cx = std::min(position->cx, d_maxWidth);
    }
    if (d_maxHeight >= 0) {
        position->cy = std::min(position->cy, d_maxHeight);
    }
    position->cx = std::max(position->cx, d_minWidth);
    position->cy = std::max(position->cy, d_minHeight);

    const RECT  rect = {position->x, position->y, position->x + position->cx,
                        position->y + position->cy};
    MONITORINFO info = {};
    info.cbSize      = sizeof info;
    if (!GetMonitorInfoW(MonitorFromRect(&rect, MONITOR_DEFAULTTONEAREST), &info)
        || d_desktopToolbar || !isMaximized()) {
        return;
    }
    // A maximized window stays on its monitor's work area.
    const RECT &work = info.rcWork;
    if (d_sizeMoveState != e_MOVING) {
        position->x  = std::max<int>(position->x, work.left);
        position->y  = std::max<int>(position->y, work.top);
        position->cx = std::min<int>(position->cx, work.right - work.left);
        position->cy = std::min<int>(position->cy, work.bottom - work.top);
    }
}

LRESULT DesktopWindow::onNcCalcSize(HWND hwnd, WPARAM wParam, LPARAM lParam)
{
    if (!d_useDefaultChrome || !wParam) {
        return 0;  // the whole window is client area
    }
    if (!d_glass) {
        return DefSubclassProc(hwnd, WM_NCCALCSIZE, wParam, lParam);
    }
    int result = 0;
    if (d_delegate_p && d_delegate_p->onNcCalcSize(&result, wParam, lParam)) {
        return result;
    }
    LRESULT dwmResult = 0;
    if (DwmApiUtil::DwmDefWindowProc(hwnd, WM_NCCALCSIZE, wParam, lParam, &dwmResult)) {
        return dwmResult;
    }
    return DefSubclassProc(hwnd, WM_NCCALCSIZE, wParam, lParam);
}

LRESULT DesktopWindow::onNcHitTest(HWND hwnd, WPARAM wParam, LPARAM lParam)
{
    if (d_useDefaultChrome) {
        if (!d_glass) {
            return DefSubclassProc(hwnd, WM_NCHITTEST, wParam, lParam);
        }
        LRESULT dwmResult = HTCLIENT;
        if (DwmApiUtil::DwmDefWindowProc(hwnd, WM_NCHITTEST, wParam, lParam, &dwmResult)
            && dwmResult != HTCLIENT) {
            return dwmResult;
        }
    }
    int   result = int(HTCLIENT);
    POINT point  = {xOf(lParam), yOf(lParam)};
    ScreenToClient(hwnd, &point);
    if (d_delegate_p) {
        d_delegate_p->onNcHitTest(&result, point.x, point.y);
    }
    return result;
}

LRESULT DesktopWindow::onSetCursor(HWND hwnd, WPARAM wParam, LPARAM lParam)
{
    if (!d_useDefaultChrome) {
        LPCWSTR shape = nullptr;
        switch (LRESULT(lowWord(std::uintptr_t(lParam)))) {
          case HTLEFT:
          case HTRIGHT: shape = IDC_SIZEWE; break;
          case HTTOP:
          case HTBOTTOM: shape = IDC_SIZENS; break;
          case HTTOPLEFT:
          case HTBOTTOMRIGHT: shape = IDC_SIZENWSE; break;
          case HTTOPRIGHT:
          case HTBOTTOMLEFT: shape = IDC_SIZENESW; break;
          default: break;
        }
        if (shape) {
            SetCursor(LoadCursorW(nullptr, shape));
            return 0;
        }
    }
    return DefSubclassProc(hwnd, WM_SETCURSOR, wParam, lParam);
}

LRESULT DesktopWindow::handle(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    const auto byDefault = [&] { return DefSubclassProc(hwnd, message, wParam, lParam); };
    const auto unlessHandled = [&](int handled) { return handled ? 0 : byDefault(); };
    switch (message) {
      case WM_DESTROY:
        onDestroy();
        return byDefault();
      case WM_MOVE:
        return unlessHandled(sendEvent("move"));
      case WM_SIZE:
        return onSize(hwnd, wParam, lParam);
      case WM_ACTIVATE: {
        if (d_desktopToolbar) {
            APPBARDATA data = appBarData(hwnd);
            SHAppBarMessage(ABM_WINDOWPOSCHANGED, &data);
        }
        return unlessHandled(sendEvent(lowWord(wParam) ? "activate" : "deactivate",
                                       integer(int(lParam))));
      }
      case WM_SETFOCUS:
        if (GetActiveWindow() != GetForegroundWindow()) {
            SetFocus(focusCatcher());
        }
        else if (d_delegate_p) {
            d_delegate_p->onFocusContent();
        }
        return 0;
      case WM_SETREDRAW:
        if (!d_opaque) {
            return 0;
        }
        sendEvent("compositionChanged");
        return byDefault();
      case WM_PAINT:
        return d_programmaticMove ? 0 : byDefault();
      case WM_CLOSE:
        if (!sendEvent("close")) {
            DestroyWindow(hwnd);
        }
        return 0;
      case WM_ERASEBKGND:
        return 0;
      case WM_SYSCOLORCHANGE:
        sendEvent("sysColorChange");
        return byDefault();
      case WM_SETCURSOR:
        return onSetCursor(hwnd, wParam, lParam);
      case WM_MOUSEACTIVATE: {
        int result = 0;
        if (d_delegate_p
            && d_delegate_p->onMouseActivate(&result, lowWord(std::uintptr_t(lParam)),
                                             highWord(std::uintptr_t(lParam)))) {
            return result;
        }
        return byDefault();
      }
      case WM_GETMINMAXINFO: {
        MINMAXINFO *info     = reinterpret_cast<MINMAXINFO *>(lParam);
        info->ptMinTrackSize = {d_minWidth, d_minHeight};
        if (d_maxWidth >= 0) {
            info->ptMaxTrackSize.x = d_maxWidth;
        }
        if (d_maxHeight >= 0) {
            info->ptMaxTrackSize.y = d_maxHeight;
        }
        return 0;
      }
      case WM_WINDOWPOSCHANGING:
        onWindowPosChanging(reinterpret_cast<WINDOWPOS *>(lParam));
        return 0;
      case WM_WINDOWPOSCHANGED: {
        if (d_desktopToolbar) {
            APPBARDATA data = appBarData(hwnd);
            SHAppBarMessage(ABM_WINDOWPOSCHANGED, &data);
        }
        const WINDOWPOS &position = *reinterpret_cast<const WINDOWPOS *>(lParam);
        sendEvent("frameChanged",
                  payloadMap({{"x", integer(position.x)},
                              {"y", integer(position.y)},
                              {"width", integer(position.cx)},
                              {"height", integer(position.cy)},
                              {"flags", integer(int(position.flags))}}));
        if (!(position.flags & SWP_NOSIZE) && d_window) {
            updateRegion();
        }
        return byDefault();
      }
      case WM_NCCALCSIZE:
        return onNcCalcSize(hwnd, wParam, lParam);
      case WM_NCHITTEST:
        return onNcHitTest(hwnd, wParam, lParam);
      case WM_NCACTIVATE:
        // Without the standard frame, -1 keeps the frame from repainting.
        return d_useDefaultChrome ? byDefault() : DefWindowProcW(hwnd, message, wParam, -1);
      case WM_NCMOUSEMOVE:
        sendEvent("ncMouseMove");
        track(hwnd, TME_NONCLIENT);
        return byDefault();
      case WM_NCLBUTTONDOWN:
      case WM_NCRBUTTONDOWN:
        sendEvent("ncMouseDown",
                  mousePayload(message == WM_NCLBUTTONDOWN ? 0 : 2, lParam, wParam));
        return byDefault();
      case WM_NCLBUTTONUP:
      case WM_NCRBUTTONUP:
        sendEvent("ncMouseUp", mousePayload(message == WM_NCLBUTTONUP ? 0 : 2, lParam, wParam));
        return byDefault();
      case WM_NCLBUTTONDBLCLK:
        // Handled lets the default (maximize) run; unhandled swallows it.
        return sendEvent("ncDblClick") ? byDefault() : 0;
      case WM_COMMAND:
        if (!d_delegate_p) {
            return byDefault();
        }
        return unlessHandled(
            sendEvent("command", payloadMap({{"wParamLow", integer64(lowWord(wParam))},
                                             {"wParamHigh", integer(highWord(wParam))},
                                             {"lParam", integer64(std::int32_t(lParam))}})));
      case WM_SYSCOMMAND:
        return unlessHandled(sendEvent(
            "sysCommand",
            payloadMap({{"id", integer64(std::int64_t(std::uint32_t(wParam)))},
                        {"x", integer(xOf(lParam))},
                        {"y", integer(yOf(lParam))}})));
      case WM_MOUSEMOVE:
        sendEvent("mouseMove");
        track(hwnd, TME_LEAVE);
        return byDefault();
      case WM_LBUTTONDBLCLK:
        return unlessHandled(sendEvent("lbuttonDoubleClick", mousePayload(2, lParam, wParam)));
      case WM_SIZING:
        if (d_sizeMoveState != e_SIZING || d_sizingEdge != wParam) {
            d_sizeMoveState = e_SIZING;
            d_sizingEdge    = wParam;
            sendEvent("beginSizing", integer(int(wParam)));
        }
        return 0;
      case WM_MOVING:
        if (d_sizeMoveState != e_MOVING) {
            d_sizeMoveState = e_MOVING;
            sendEvent("beginMoving");
        }
        return 0;
      case WM_ENTERSIZEMOVE:
        d_sizeMoveState = e_NONE;
        return 0;
      case WM_EXITSIZEMOVE:
        if (d_sizeMoveState == e_MOVING) {
            sendEvent("endMoving");
        }
        else if (d_sizeMoveState == e_SIZING) {
            sendEvent("endSizing");
        }
        d_sizeMoveState = e_NONE;
        return 0;
      case WM_NCMOUSEHOVER:
        sendEvent("ncMouseHover");
        return byDefault();
      case WM_NCMOUSELEAVE:
        d_mouseTracking = false;
        sendEvent("ncMouseLeave");
        return byDefault();
      case WM_MOUSELEAVE:
        d_mouseTracking = false;
        sendEvent("mouseLeave");
        return byDefault();
      case WM_WTSSESSION_CHANGE:
        sendEvent("sessionChange", integer(int(wParam)));
        return 0;
      case WM_THEMECHANGED:
        sendEvent("themeChanged");
        return byDefault();
      case WM_DWMCOMPOSITIONCHANGED:
        sendEvent("compositionChanged");
        return byDefault();
      case WM_DWMSENDICONICTHUMBNAIL: {
        kemd::ManagedDatum size(payloadAllocator());
        Win32Conversion::writeSize(
            &size, SIZE{highWord(std::uintptr_t(lParam)), lowWord(std::uintptr_t(lParam))});
        sendEvent("sendIconicThumbnail", size.release());
        return byDefault();
      }
      case WM_DWMSENDICONICLIVEPREVIEWBITMAP:
        sendEvent("sendIconicLivePreviewBitmap");
        return byDefault();
      case k_APPBAR_MESSAGE:
        onAppBarNotification(wParam, lParam);
        return 0;
      case k_ACTIVATION_MESSAGE: {
        const HWND active = GetActiveWindow();
        if (active && active == GetForegroundWindow()) {
            SetForegroundWindow(reinterpret_cast<HWND>(wParam));
        }
        return 0;
      }
      default:
        if (message >= WM_USER && message <= k_LAST_USER_MESSAGE) {
            return sendEvent("userMessage",
                             payloadMap({{"uMsg", integer(int(message))},
                                         {"wParam", integer(int(wParam))},
                                         {"lParam", integer(int(lParam))}}));
        }
        return byDefault();
    }
}

}  // namespace vusm
