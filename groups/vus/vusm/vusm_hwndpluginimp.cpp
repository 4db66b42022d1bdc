/*
 * Hosts another window of the process inside a holder, a child window that serves as the clipping
 * frame. The holder covers only the visible part, and the hosted window is shifted inside it by
 * the clip offset. Visibility combines two independent wishes, the toolkit's and the script's.
 * Each object registers under a serial while it lives, so that callers can hold a number in place
 * of a pointer. The holder's window procedure passes on private messages and focus, and frees
 * hosted windows before the holder is destroyed.
 */
#include <vusm_hwndpluginimp.h>

#include <wingdi_object.h>

#include <winuser_focus.h>
#include <winuser_inject.h>
#include <winuser_message.h>
#include <winuser_position.h>
#include <winuser_window.h>

#include <winbase_process.h>

#include <kyrma_defaultallocator.h>

#include <kivl_logstream.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

KIVL_LOG_SET_CATEGORY("VUSM.HWNDPLUGINIMP");

namespace vusm {
namespace {

// Window handles in log texts: the pointer's hexadecimal digits at full
// width, as the records have always shown them.
struct Handle {
    explicit Handle(HWND window)
    {
        std::snprintf(text, sizeof text, "%016" PRIxPTR, reinterpret_cast<std::uintptr_t>(window));
    }
    // Two digits per byte and the terminator: 17 characters with 8-byte pointers, which the
    // 16-digit format fills exactly.
    char text[2 * sizeof(void *) + 1];
};

std::ostream &operator<<(std::ostream &stream, const Handle &handle)
{
    return stream << handle.text;
}

const char k_DESKTOP_WINDOW_PREFIX[] = "vus-DesktopWindow";

bool s_holderClassRegistered = false;

bool registerHolderClass(LRESULT (*procedure)(HWND, UINT, WPARAM, LPARAM))
{
    // The flag is set only on success, so after a failed registration the next object tries again.
    if (!s_holderClassRegistered) {
        WNDCLASSEXW wc   = {};
        wc.cbSize        = sizeof wc;
        wc.style         = CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc   = procedure;
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
        wc.lpszClassName = HwndPluginImp::k_CLASS_NAME;
        s_holderClassRegistered = RegisterClassExW(&wc) != 0;
    }
    return s_holderClassRegistered;
}

// The live native sides by serial.  Script functions may be called while a
// native side is being destroyed on the same thread, so the map is only
// looked at, never held across a call.
std::mutex &registryLock()
{
    static std::mutex s_lock;
    return s_lock;
}

std::map<std::uint64_t, HwndPluginImp *> &registry()
{
    static std::map<std::uint64_t, HwndPluginImp *> s_registry;
    return s_registry;
}

// Incremented before use, so the first serial is 1 and 0 never names an object. Serials are not
// reused, so an old one cannot find a newer object.
std::uint64_t s_nextSerial = 0;

std::uint64_t enroll(HwndPluginImp *imp)
{
    std::lock_guard<std::mutex> guard(registryLock());
    const std::uint64_t         serial = ++s_nextSerial;
    registry()[serial]                 = imp;
    return serial;
}

void withdraw(std::uint64_t serial)
{
    std::lock_guard<std::mutex> guard(registryLock());
    registry().erase(serial);
}

// The nearest window at or above `window` whose class begins with the
// desktop window's prefix, or null.
HWND desktopWindowAbove(HWND window)
{
    // The size counts the terminator, so 18 - 1 = 17 characters are compared and whatever follows
    // the prefix in a class name is ignored.
    const int prefixLength = int(sizeof k_DESKTOP_WINDOW_PREFIX) - 1;
    for (; window; window = GetParent(window)) {
        // Longer class names are cut to fit, which does no harm: 18 characters remain, one more
        // than the prefix.
        char name[sizeof k_DESKTOP_WINDOW_PREFIX + 1] = {};
        GetClassNameA(window, name, int(sizeof name));
        if (std::strncmp(name, k_DESKTOP_WINDOW_PREFIX, prefixLength) == 0) {
            return window;
        }
    }
    return nullptr;
}

void detachChildren(HWND holder)
{
    // Destroying a window destroys its children, so they are moved out first. Each successful
    // SetParent removes the first child, and the next round finds the following one.
    while (HWND child = GetWindow(holder, GW_CHILD)) {
        KIVL_LOG_TRACE << "Hiding and unparenting: " << Handle(child);
        // Hidden before it loses its parent, or it would appear on its own on the desktop.
        ShowWindow(child, SW_HIDE);
        if (!SetParent(child, nullptr)) {
            break;  // never loop on a child that cannot be moved
        }
    }
}

}  // close unnamed namespace

const WCHAR HwndPluginImp::k_CLASS_NAME[] = u"vus-HwndPluginHolder";

HwndPluginImp::HwndPluginImp(HWND parent, kyrma::Allocator *allocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_holder(nullptr)
, d_hwnd(nullptr)
, d_visible(false)
, d_hidden(false)
, d_serial(enroll(this))
{
    registerHolderClass(&holderProc);
    // WS_CLIPCHILDREN keeps the holder's black background from being painted over the hosted
    // window. If creation fails the handle is null, which the destructor checks for.
    d_holder = CreateWindowExW(0, k_CLASS_NAME, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, parent,
                               nullptr, nullptr, nullptr);
    KIVL_LOG_TRACE << " Plugin created " << Handle(d_holder) << " parent: " << Handle(parent);
}

HwndPluginImp::~HwndPluginImp()
{
    // Withdrawn before the window goes, because DestroyWindow runs the window procedure
    // synchronously; a script call arriving meanwhile no longer finds this object.
    withdraw(d_serial);
    KIVL_LOG_TRACE << "Plugin destroyed: " << Handle(d_holder);
    if (d_holder) {
        DestroyWindow(d_holder);
    }
}

bool HwndPluginImp::acceptsHwnd(HWND hwnd) const
{
    // Null is a valid request: it means hosting nothing.
    if (!hwnd) {
        return true;
    }
    DWORD process = 0;
    if (!IsWindow(hwnd) || !GetWindowThreadProcessId(hwnd, &process)
        || process != GetCurrentProcessId()) {
        return false;
    }
    // The walk starts at the holder itself, so the holder and every window above it are refused.
    for (HWND above = d_holder; above; above = GetAncestor(above, GA_PARENT)) {
        if (above == hwnd) {
            return false;  // hosting it would make the window tree a cycle
        }
    }
    return true;
}

// Does not check `hwnd`; callers are expected to ask `acceptsHwnd` first.
void HwndPluginImp::setHwnd(HWND hwnd)
{
    // The old window is detached only if it is still in the holder; one that has since been moved
    // elsewhere or destroyed is left alone.
    if (d_hwnd && GetAncestor(d_hwnd, GA_PARENT) == d_holder) {
        ShowWindow(d_hwnd, SW_HIDE);
        SetParent(d_hwnd, nullptr);
    }
    d_hwnd = hwnd;
    KIVL_LOG_TRACE << "Set hwnd " << Handle(d_holder) << " (" << Handle(d_hwnd) << ") ("
                   << d_hwndRect.width << "," << d_hwndRect.height << ")";
    if (d_hwnd) {
        // Hidden while it is moved and sized, so it never shows at its old place, and shown
        // without taking the activation.
        ShowWindow(d_hwnd, SW_HIDE);
        SetParent(d_hwnd, d_holder);
        moveWindows();
        ShowWindow(d_hwnd, SW_SHOWNOACTIVATE);
    }
}

void HwndPluginImp::show()
{
    // Takes back the script's `hide` only; the holder stays hidden while the toolkit wants it so.
    d_hidden = false;
    applyVisibility();
}

void HwndPluginImp::hide()
{
    d_hidden = true;
    applyVisibility();
}

void HwndPluginImp::setVisible(bool visible)
{
    d_visible = visible;
    applyVisibility();
}

void HwndPluginImp::move(int x, int y, int width, int height, int clipX, int clipY, int clipWidth,
                         int clipHeight)
{
    // Scrolled 30 down, a 400 by 100 plug-in at (0, -30) has clip (0, 30, 400, 70): the holder
    // goes to (0, 0) with height 70, and the hosted window to (0, -30) inside it, so its content
    // stays in place.
    d_holderRect = Geometry{x + clipX, y + clipY, clipWidth, clipHeight};
    d_hwndRect   = Geometry{-clipX, -clipY, width, height};
    KIVL_LOG_TRACE << "Move plugin " << Handle(d_holder) << " (" << Handle(d_hwnd) << ") ("
                   << d_hwndRect.width << "," << d_hwndRect.height << ")";
    moveWindows();
}

void HwndPluginImp::setFocus(bool focused)
{
    // Losing focus needs no action, so false leaves the focus where it is.
    if (focused && d_hwnd) {
        KIVL_LOG_INFO << "Plugin hwnd " << Handle(d_hwnd) << " focused";
        ::SetFocus(d_hwnd);
    }
}

HwndPluginImp *HwndPluginImp::lookUp(std::uint64_t serial)
{
    std::lock_guard<std::mutex> guard(registryLock());
    auto                        found = registry().find(serial);
    // The lock covers the map, not the object: the pointer is good only while the object lives, so
    // use it at once and do not store it.
    return found == registry().end() ? nullptr : found->second;
}

void HwndPluginImp::applyVisibility()
{
    ShowWindow(d_holder, d_visible && !d_hidden ? SW_SHOWNOACTIVATE : SW_HIDE);
}

// Hidden windows are moved without a repaint, hence the visibility test as the last argument.
void HwndPluginImp::moveWindows()
{
    KIVL_LOG_TRACE << "Updating window " << Handle(d_holder) << " (" << d_holderRect.width << ", "
                   << d_holderRect.height << ")";
    if (d_hwnd) {
        MoveWindow(d_hwnd, d_hwndRect.x, d_hwndRect.y, d_hwndRect.width, d_hwndRect.height,
                   IsWindowVisible(d_hwnd));
    }
    MoveWindow(d_holder, d_holderRect.x, d_holderRect.y, d_holderRect.width, d_holderRect.height,
               IsWindowVisible(d_holder));
}

LRESULT HwndPluginImp::holderProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // This range holds messages private to window classes. They go to the enclosing desktop
    // window, whose answer is returned; the search starts above the holder, and without such a
    // window the default handling applies.
    if (message >= WM_USER && message <= 0x7FFF) {
        if (HWND desktop = desktopWindowAbove(GetParent(window))) {
            return SendMessageW(desktop, message, wParam, lParam);
        }
    }
    else if (message == WM_DESTROY) {
        KIVL_LOG_TRACE << "Hwnd destroyed: " << Handle(window);
        // WM_DESTROY reaches the holder before its children are destroyed, so this is the time to
        // get them out.
        detachChildren(window);
    }
    else if (message == WM_SETFOCUS) {
        // The holder has no use for the keyboard itself, so focus goes to its first child.
        if (HWND child = GetWindow(window, GW_CHILD)) {
            ::SetFocus(child);
        }
    }
    else if (message == WM_MOUSEWHEEL || message == WM_MOUSEHWHEEL) {
        // The default procedure would pass the wheel on to the parent; returning here ends its way
        // up, including for wheel messages a hosted child left unhandled.
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace vusm
