/*
 * Registers window classes, creates and destroys windows, and reads or changes their properties,
 * over a class table and a window table guarded by the object lock. Creation fills in a window and
 * adds it under the lock, then sends the creation messages with the lock released and checks
 * afterwards that the window is still there. Destruction marks the window, sends its messages
 * through the tree and removes it from the table last. The text calls send messages in the
 * window's own character set, converting where the caller's differs, while `WindowText` works on
 * the stored string directly.
 */
#include <winuser_window.h>
#include <winuser_message.h>

#include <winuser_defproc.h>
#include <winuser_paint.h>
#include <winuser_position.h>
#include <winuser_state.h>

#include <kemb_charconvertutf16.h>

#include <algorithm>
#include <map>
#include <string>
#include <string_view>

#include <unistd.h>

namespace {

using winuser::State;
using winuser::Window;
using winuser::WindowClass;
using Guard = std::unique_lock<std::mutex>;

constexpr int k_DEFAULT_X      = 100;
constexpr int k_DEFAULT_Y      = 100;
constexpr int k_DEFAULT_WIDTH  = 800;
constexpr int k_DEFAULT_HEIGHT = 600;
// Numbering starts here and resumes here after 0xFFFF, so no class gets atom 0, which
// `registerClass` returns on failure.
constexpr ATOM k_FIRST_ATOM    = 0xC000;

std::u16string foldName(std::u16string_view name)
{
    return State::foldName(name);
}

struct ClassTable {
    std::map<std::u16string, std::shared_ptr<WindowClass>> byName;  // folded
    ATOM                                                    nextAtom = k_FIRST_ATOM;
};

// Never destroyed, like the window table (under the lock).
ClassTable& classes()
{
    static ClassTable *t = new ClassTable;
    return *t;
}

// A class name argument: a string, or an atom in the low 16 bits.
bool isAtom(const void *name)
{
    // Null counts as atom 0, which no class has, so looking it up finds nothing.
    return reinterpret_cast<std::uintptr_t>(name) <= 0xFFFF;
}

std::u16string fromUtf8(LPCSTR text)
{
    return State::fromUtf8(text);
}

// Under the lock.
std::shared_ptr<WindowClass> findClass(const void *name, bool wide)
{
    ClassTable& t = classes();
    if (isAtom(name)) {
        const ATOM atom = static_cast<ATOM>(reinterpret_cast<std::uintptr_t>(name));
        for (auto& entry : t.byName) {
            if (entry.second->atom == atom) {
                return entry.second;
            }
        }
        return nullptr;
    }
    // Narrow names become UTF-16 before folding, so a class registered through either character
    // set is found through both.
    const std::u16string key =
        foldName(wide ? std::u16string(static_cast<LPCWSTR>(name))
                      : fromUtf8(static_cast<LPCSTR>(name)));
    auto it = t.byName.find(key);
    return it == t.byName.end() ? nullptr : it->second;
}

// The test hooks' pending failures of this thread (0: none).
thread_local DWORD t_failRegisterClass = 0;
thread_local DWORD t_failCreateWindow  = 0;

// Takes this thread's pending failure of `slot`: true (with the last error
// set) when there was one.
bool takeFailure(DWORD *slot)
{
    // Reading the slot also clears it, so one request fails one call. An error of 0 requests
    // nothing.
    if (0 == *slot) {
        return false;
    }
    SetLastError(*slot);
    *slot = 0;
    return true;
}

ATOM registerClass(const WindowClass& spec)
{
    if (takeFailure(&t_failRegisterClass)) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    ClassTable&                 t   = classes();
    const std::u16string        key = foldName(spec.name);
    if (key.empty() || t.byName.count(key)) {
        SetLastError(key.empty() ? ERROR_INVALID_PARAMETER : ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    auto entry  = std::make_shared<WindowClass>(spec);
    entry->atom = t.nextAtom++;
    // `ATOM` is 16 bits wide, so the counter goes from 0xFFFF to 0.
    if (t.nextAtom == 0) {
        t.nextAtom = k_FIRST_ATOM;
    }
    // The key is the folded name, while the entry keeps the registered spelling, which
    // `GetClassNameW` reports.
    t.byName[key] = entry;
    return entry->atom;
}

// One template serves all four structures because they share these field names. The class name
// comes separately, already as UTF-16, since its type differs between them.
template <class CLASS>
WindowClass describe(const CLASS& wc, std::u16string name, bool unicode)
{
    WindowClass spec;
    spec.name       = std::move(name);
    spec.style      = wc.style;
    spec.proc       = wc.lpfnWndProc;
    spec.instance   = wc.hInstance;
    spec.cursor     = wc.hCursor;
    spec.background = wc.hbrBackground;
    spec.unicode    = unicode;
    return spec;
}

BOOL unregisterClass(const void *name, bool wide)
{
    std::lock_guard<std::mutex>  guard(winbase::ObjectLock::mutex());
    std::shared_ptr<WindowClass> entry = findClass(name, wide);
    if (!entry) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    // `createWindow` raises this count when it adds a window and `retire` lowers it, both under
    // the lock.
    if (entry->windows > 0) {
        SetLastError(ERROR_CLASS_HAS_WINDOWS);
        return FALSE;
    }
    // The entry may have been found by its atom, so the key is built again from the stored name.
    classes().byName.erase(foldName(entry->name));
    return TRUE;
}

// For callers that do not hold the lock: the mutex is not recursive, so it must not be taken
// twice.
LRESULT callOwn(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    Guard guard(winbase::ObjectLock::mutex());
    return State::call(guard, hwnd, message, wParam, lParam);
}

// Under the lock: takes the window out of the table for good.
void retire(Window *window)
{
    // Must run once for each window added: a second call would lower the class count twice.
    State::dropWindowTraffic(window);
    State::remove(window->handle);
    --window->windowClass->windows;
    // The field is emptied before the hook gets the region, so the region is released once.
    if (window->region && State::s_regionRelease) {
        State::s_regionRelease(std::exchange(window->region, nullptr));
    }
}

// Sends `WM_DESTROY` to `hwnd` and then its children, and `WM_NCDESTROY`
// children first.  The window leaves the table even if a procedure throws.
void destroyTree(HWND hwnd)
{
    std::shared_ptr<Window> window;
    {
        Guard guard(winbase::ObjectLock::mutex());
        window = State::find(hwnd);
        // The mark stops re-entry: a procedure that asks for destruction again while handling
        // `WM_DESTROY` gets no second round of messages.
        if (!window || window->destroying) {
            return;
        }
        window->destroying = true;
        window->visible    = false;
        State::dropWindowTraffic(window.get());
    }
    // Declared after `window`, so it is destroyed first and its pointer is still good. The
    // destructor takes the lock, so no guard of this function may still be held when it returns;
    // the guards have scopes of their own for that.
    struct Retire {
        Window *w;
        ~Retire()
        {
            std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
            retire(w);
        }
    } retireAtEnd{window.get()};
    callOwn(hwnd, WM_DESTROY, 0, 0);
    std::vector<std::shared_ptr<Window>> children;
    {
        Guard guard(winbase::ObjectLock::mutex());
        // Read after `WM_DESTROY`, so children that the procedure made or destroyed meanwhile are
        // accounted for. The shared pointers keep each one valid while the procedures of its
        // siblings run.
        children = State::childrenOf(hwnd, false);
    }
    // For a parent P with a child C the order is `WM_DESTROY` to P, `WM_DESTROY` to C,
    // `WM_NCDESTROY` to C, `WM_NCDESTROY` to P.
    for (auto& child : children) {
        destroyTree(child->handle);
    }
    callOwn(hwnd, WM_NCDESTROY, 0, 0);
}

// Under the lock: an ending thread's windows go without their procedures.
void teardownThreadWindows(DWORD tid)
{
    for (auto& window : State::windowsOf(tid)) {
        retire(window.get());
    }
}

// Width 800 and height 600 give 0x02580320. Each value is cut to its low 16 bits, so a position of
// -1 travels as 0xFFFF.
LPARAM packPair(LONG low, LONG high)
{
    return static_cast<LPARAM>((static_cast<DWORD>(high) & 0xFFFF) << 16 |
                               (static_cast<DWORD>(low) & 0xFFFF));
}

// Until `State::add` the window is private to this call, and a failure just returns. After that
// its procedure and other threads can reach it, so failures must retire it. The caller must not
// hold the lock, since the procedure runs several times in here.
HWND createWindow(DWORD exStyle, const void *className, bool wide, std::u16string name,
                  DWORD style, int x, int y, int width, int height, HWND parent, HMENU menu,
                  HINSTANCE instance, LPVOID param)
{
    if (takeFailure(&t_failCreateWindow)) {
        return nullptr;
    }
    auto window = std::make_shared<Window>();
    {
        std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
        // Set before the first window is added, so a thread that ends has a way to retire its
        // windows.
        if (!State::s_threadWindowsTeardown) {
            State::s_threadWindowsTeardown = &teardownThreadWindows;
        }
        window->windowClass = findClass(className, wide);
        if (!window->windowClass) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        window->messageOnly = parent == HWND_MESSAGE;
        // `HWND_MESSAGE` is a marker and not a window in the table, so it skips the look-up. It is
        // kept as a flag, and neither the parent nor the owner link is set.
        if (parent && !window->messageOnly && !State::find(parent)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        if (!window->messageOnly) {
            ((style & WS_CHILD) ? window->parent : window->owner) = parent;
        }
        // Only `x` and `width` are tested: when one asks for the default, the value passed for its
        // partner is dropped too.
        if (x == CW_USEDEFAULT) {
            x = k_DEFAULT_X;
            y = k_DEFAULT_Y;
        }
        if (width == CW_USEDEFAULT) {
            width  = k_DEFAULT_WIDTH;
            height = k_DEFAULT_HEIGHT;
        }
        window->queue   = State::currentQueue();
        window->tid     = window->queue->tid;
        // Copied from the class, so replacing the procedure through `GWL_WNDPROC` affects this
        // window alone.
        window->proc    = window->windowClass->proc;
        window->unicode = window->windowClass->unicode;
        window->style   = style;
        window->exStyle = exStyle;
        window->id      = reinterpret_cast<LONG_PTR>(menu);
        window->rect    = RECT{x, y, x + width, y + height};
        // With a parent client area that starts at (50, 80), a child asked for at (10, 20) lands
        // at (60, 100). The parent was found above under this same lock, so it is still in the
        // table.
        if (window->parent) {
            // A child's position is in its parent's client area.
            const RECT& up = State::find(window->parent)->client;
            window->rect   = RECT{up.left + x, up.top + y, up.left + x + width, up.top + y + height};
        }
        // Holds until the answer to `WM_NCCALCSIZE` replaces it below.
        window->client  = window->rect;
        window->normalRect = window->rect;
        window->zStamp  = State::nextZ();
        window->text    = std::move(name);
        // Counted and added under the lock that also covered the class look-up, so
        // `unregisterClass` cannot take the class away in between.
        ++window->windowClass->windows;
        State::add(window);
    }
    // Copies: a procedure may change the window's text during creation.
    const HWND           hwnd      = window->handle;
    const std::u16string title     = window->text;
    const std::u16string classText = window->windowClass->name;
    CREATESTRUCTW cs{param, instance, menu, parent, height, width, y, x,
                     static_cast<LONG>(style), title.c_str(), classText.c_str(), exStyle};
    const LPARAM  csParam = reinterpret_cast<LPARAM>(&cs);
    try {
        // A refusal this early sends no `WM_DESTROY`, only `WM_NCDESTROY`. The mark is set first,
        // so a `DestroyWindow` call from that procedure returns at once and leaves the retiring to
        // this branch.
        if (!callOwn(hwnd, WM_NCCREATE, 0, csParam)) {
            Guard guard(winbase::ObjectLock::mutex());
            window->destroying = true;
            guard.unlock();
            callOwn(hwnd, WM_NCDESTROY, 0, 0);
            guard.lock();
            retire(window.get());
            return nullptr;
        }
        RECT client = window->rect;  // in: the window; out: the client area
        callOwn(hwnd, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&client));
        {
            std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
            window->client = client;
        }
        // By now the window is far enough along for a refusal to take the full path, with both
        // destroy messages and any children made so far.
        if (callOwn(hwnd, WM_CREATE, 0, csParam) == -1) {
            DestroyWindow(hwnd);
            return nullptr;
        }
        // The procedure chose the client area and may have turned it inside out; without the clamp
        // a width of -1 would arrive as 65535.
        callOwn(hwnd, WM_SIZE, 0,
                packPair(std::max<LONG>(0, client.right - client.left),
                         std::max<LONG>(0, client.bottom - client.top)));
        callOwn(hwnd, WM_MOVE, 0, packPair(x, y));
    }
    catch (...) {
        std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
        // The exception may come after the window was already retired, for instance by a nested
        // `DestroyWindow`, and it must not be retired twice.
        if (State::find(hwnd) == window) {
            retire(window.get());
        }
        throw;
    }
    {
        std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
        if (State::find(hwnd) != window) {
            return nullptr;  // a procedure destroyed it during creation
        }
    }
    if ((style & WS_VISIBLE) && !window->messageOnly) {
        window->style &= ~WS_VISIBLE;  // the show sequence sets it again
        ShowWindow(hwnd, SW_SHOW);
    }
    return hwnd;
}

LRESULT defaultProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, bool unicode)
{
    switch (message) {
      // A zero answer here would make `createWindow` give the window up.
      case WM_NCCREATE:
        return TRUE;
      case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
      case WM_PAINT:
        // Validating ends the paint request; a window left invalid would be asked to paint again.
        ValidateRect(hwnd, nullptr);
        return 0;
      default:
        return winuser::defaultHandling(hwnd, message, wParam, lParam, unicode);
    }
}

}  // close unnamed namespace

ATOM RegisterClassW(const WNDCLASSW *lpWndClass)
{
    return registerClass(describe(*lpWndClass, lpWndClass->lpszClassName, true));
}

ATOM RegisterClassA(const WNDCLASSA *lpWndClass)
{
    return registerClass(describe(*lpWndClass, fromUtf8(lpWndClass->lpszClassName), false));
}

ATOM RegisterClassExW(const WNDCLASSEXW *lpWndClass)
{
    return registerClass(describe(*lpWndClass, lpWndClass->lpszClassName, true));
}

ATOM RegisterClassExA(const WNDCLASSEXA *lpWndClass)
{
    return registerClass(describe(*lpWndClass, fromUtf8(lpWndClass->lpszClassName), false));
}

// The instance is ignored: one class table serves the whole process.
BOOL UnregisterClassW(LPCWSTR lpClassName, HINSTANCE)
{
    return unregisterClass(lpClassName, true);
}

BOOL UnregisterClassA(LPCSTR lpClassName, HINSTANCE)
{
    return unregisterClass(lpClassName, false);
}

// The class name is passed on untouched because it may be an atom, which must not be read as a
// string. A null title becomes an empty one.
HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle,
                     int X, int Y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu,
                     HINSTANCE hInstance, LPVOID lpParam)
{
    return createWindow(dwExStyle, lpClassName, true, lpWindowName ? lpWindowName : u"", dwStyle,
                        X, Y, nWidth, nHeight, hWndParent, hMenu, hInstance, lpParam);
}

HWND CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle,
                     int X, int Y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu,
                     HINSTANCE hInstance, LPVOID lpParam)
{
    return createWindow(dwExStyle, lpClassName, false, fromUtf8(lpWindowName), dwStyle, X, Y,
                        nWidth, nHeight, hWndParent, hMenu, hInstance, lpParam);
}

BOOL DestroyWindow(HWND hWnd)
{
    std::vector<std::shared_ptr<Window>> owned;
    {
        std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
        std::shared_ptr<Window>     window = State::find(hWnd);
        if (!window) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (window->queue != State::currentQueue()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        // A nested call during destruction counts as success without starting over.
        if (window->destroying) {
            return TRUE;
        }
        // These are the windows that `hWnd` owns; its children are left to `destroyTree`. The list
        // is copied so that the lock can go before any procedure runs.
        owned = State::childrenOf(hWnd, true);
    }
    for (auto& w : owned) {
        // The result is not looked at: the procedure of an earlier window may have destroyed this
        // one already.
        DestroyWindow(w->handle);
    }
    destroyTree(hWnd);
    return TRUE;
}

LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    return defaultProc(hWnd, Msg, wParam, lParam, true);
}

LRESULT DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    return defaultProc(hWnd, Msg, wParam, lParam, false);
}

// Calls the procedure it is given directly, past the window's own slot and subclass chain, and
// takes no lock. A null procedure gives 0.
LRESULT CallWindowProcW(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    return lpPrevWndFunc ? lpPrevWndFunc(hWnd, Msg, wParam, lParam) : 0;
}

LRESULT CallWindowProcA(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    return lpPrevWndFunc ? lpPrevWndFunc(hWnd, Msg, wParam, lParam) : 0;
}

BOOL IsWindow(HWND hWnd)
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    std::shared_ptr<Window>     window = State::find(hWnd);
    return window ? TRUE : FALSE;
}

DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId)
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    std::shared_ptr<Window>     window = State::find(hWnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (lpdwProcessId) {
        *lpdwProcessId = static_cast<DWORD>(getpid());
    }
    return window->tid;
}

namespace {

// Under the lock: the window, or null with `ERROR_INVALID_WINDOW_HANDLE`.
std::shared_ptr<Window> lookUp(HWND hwnd)
{
    std::shared_ptr<Window> window = State::find(hwnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    }
    return window;
}

// Under the lock: true when `window` is `start` or above it along the
// parent links (`owners`: the owner links).  Such a link would make a cycle.
bool isAtOrAbove(const std::shared_ptr<Window>& window, HWND start, bool owners)
{
    // With A above B above C, asking about A from `start` C tries C, B and then A, and says yes,
    // so A may not be hung below C. The walk ends at the first handle not found, which relies on
    // the links being free of cycles already.
    for (std::shared_ptr<Window> up = State::find(start); up;
         up = State::find(owners ? up->owner : up->parent)) {
        if (up == window) {
            return true;
        }
    }
    return false;
}

// Under the lock: the address of a 32-bit slot, or null.
DWORD *narrowSlot(Window& window, int index)
{
    // The address points into the window, so use it only while the lock is held.
    switch (index) {
      case GWL_STYLE:   return &window.style;
      case GWL_EXSTYLE: return &window.exStyle;
      default:          return nullptr;
    }
}

std::string toUtf8(std::u16string_view text)
{
    std::string result;
    kemb::CharConvertUtf16::utf16ToUtf8(&result, text);
    return result;
}

// Copies `text` truncated to `capacity - 1` units plus a NUL; returns the
// number copied.
template <class CHAR_TYPE>
int copyOut(std::basic_string_view<CHAR_TYPE> text, CHAR_TYPE *buffer, int capacity)
{
    if (!buffer || capacity <= 0) {
        return 0;
    }
    std::size_t count = std::min<std::size_t>(text.size(), capacity - 1);
    if constexpr (sizeof(CHAR_TYPE) == 1) {
        // `text[count]` is the first byte left out. If it is a continuation byte, the cut falls
        // inside a sequence, and stepping back to the lead byte drops the sequence whole. For "aé"
        // (3 bytes) and capacity 3, `count` goes from 2 to 1 and "a" remains.
        while (count > 0 && count < text.size() && (text[count] & 0xC0) == 0x80) {
            --count;  // never split a UTF-8 sequence
        }
    }
    else {
        // A low surrogate as the first unit left out means that its high half was the last one
        // kept.
        if (count > 0 && count < text.size() && text[count] >= 0xDC00 && text[count] < 0xE000) {
            --count;  // never split a surrogate pair
        }
    }
    std::copy_n(text.data(), count, buffer);
    buffer[count] = 0;
    return static_cast<int>(count);
}

}  // close unnamed namespace

LONG_PTR GetWindowLongPtrW(HWND hWnd, int nIndex)
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    std::shared_ptr<Window>     window = lookUp(hWnd);
    if (!window) {
        return 0;
    }
    switch (nIndex) {
      case GWL_USERDATA:   return window->userData;
      case GWL_WNDPROC:    return reinterpret_cast<LONG_PTR>(window->proc);
      case GWL_HWNDPARENT:
        return reinterpret_cast<LONG_PTR>((window->style & WS_CHILD) ? window->parent
                                                                     : window->owner);
      case GWL_ID:         return window->id;
      default:
        if (DWORD *slot = narrowSlot(*window, nIndex)) {
            // Going through `LONG` extends the sign: a style with its top bit set comes back as a
            // negative number.
            return static_cast<LONG>(*slot);
        }
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
}

LONG_PTR SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong)
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    std::shared_ptr<Window>     window = lookUp(hWnd);
    // A slot may also hold 0 as its previous value, so a caller that must tell success from
    // failure needs the last error, cleared beforehand.
    if (!window) {
        return 0;
    }
    switch (nIndex) {
      case GWL_USERDATA:
        return std::exchange(window->userData, dwNewLong);
      case GWL_WNDPROC:
        return reinterpret_cast<LONG_PTR>(
            std::exchange(window->proc, reinterpret_cast<WNDPROC>(dwNewLong)));
      case GWL_HWNDPARENT: {
        const bool child  = window->style & WS_CHILD;
        const HWND target = reinterpret_cast<HWND>(dwNewLong);
        // Null is accepted and clears the link. The walk follows the kind of link about to be set,
        // since that is the kind that could close into a loop.
        if (target && (!State::find(target) || isAtOrAbove(window, target, !child))) {
            SetLastError(ERROR_INVALID_PARAMETER);  // unknown, or a cycle
            return 0;
        }
        HWND& slot = child ? window->parent : window->owner;
        return reinterpret_cast<LONG_PTR>(std::exchange(slot, target));
      }
      case GWL_ID:
        return std::exchange(window->id, dwNewLong);
      default:
        if (DWORD *slot = narrowSlot(*window, nIndex)) {
            return static_cast<LONG>(std::exchange(*slot, static_cast<DWORD>(dwNewLong)));
        }
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
}

LONG GetWindowLongW(HWND hWnd, int nIndex)
{
    // The procedure, user data and parent slots are refused, since a 32-bit result could cut their
    // values short.
    if (nIndex != GWL_STYLE && nIndex != GWL_EXSTYLE && nIndex != GWL_ID) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    return static_cast<LONG>(GetWindowLongPtrW(hWnd, nIndex));
}

LONG SetWindowLongW(HWND hWnd, int nIndex, LONG dwNewLong)
{
    if (nIndex != GWL_STYLE && nIndex != GWL_EXSTYLE && nIndex != GWL_ID) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    return static_cast<LONG>(SetWindowLongPtrW(hWnd, nIndex, dwNewLong));
}

HWND GetParent(HWND hWnd)
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    std::shared_ptr<Window>     window = lookUp(hWnd);
    if (!window) {
        return nullptr;
    }
    return (window->style & WS_CHILD) ? window->parent : window->owner;
}

HWND GetDesktopWindow()
{
    return nullptr;
}

BOOL IsWindowVisible(HWND hWnd)
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    // A window is visible only if it and each window above it are, so one hidden parent hides all
    // below it. A message-only window anywhere on the way up hides them too.
    for (std::shared_ptr<Window> window = State::find(hWnd); window;
         window = State::find(window->parent)) {
        if (!window->visible || window->messageOnly) {
            return FALSE;
        }
        if (!window->parent) {
            return TRUE;
        }
    }
    return FALSE;
}

int GetClassNameW(HWND hWnd, LPWSTR lpClassName, int nMaxCount)
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    std::shared_ptr<Window>     window = lookUp(hWnd);
    return window ? copyOut<char16_t>(window->windowClass->name, lpClassName, nMaxCount) : 0;
}

int GetClassNameA(HWND hWnd, LPSTR lpClassName, int nMaxCount)
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    std::shared_ptr<Window>     window = lookUp(hWnd);
    return window ? copyOut<char>(toUtf8(window->windowClass->name), lpClassName, nMaxCount) : 0;
}

namespace {

// The window's character set, or false with `ERROR_INVALID_WINDOW_HANDLE`.
bool charSetOf(HWND hwnd, bool *unicode)
{
    // The lock is released on return, before the caller sends a message, as the window's procedure
    // may need it. On failure `unicode` is left as it was.
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    std::shared_ptr<Window>     window = lookUp(hwnd);
    if (window) {
        *unicode = window->unicode;
    }
    return bool(window);
}

// The window's answer to `WM_GETTEXT`, asked in its own character set.
std::u16string askText(HWND hwnd, bool unicode)
{
    // Two messages: the first sizes the buffer, with one unit added for the NUL, and the second
    // fills it. Negative answers count as 0. The count from the second sets the final size, as the
    // procedure may copy less than it announced.
    const LRESULT length = SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0);
    const int     capacity = static_cast<int>(std::max<LRESULT>(length, 0)) + 1;
    if (unicode) {
        std::u16string text(std::size_t(capacity), u'\0');
        text.resize(std::size_t(std::max<LRESULT>(
            SendMessageW(hwnd, WM_GETTEXT, WPARAM(capacity), reinterpret_cast<LPARAM>(text.data())),
            0)));
        return text;
    }
    std::string text(std::size_t(capacity), '\0');
    text.resize(std::size_t(std::max<LRESULT>(
        SendMessageA(hwnd, WM_GETTEXT, WPARAM(capacity), reinterpret_cast<LPARAM>(text.data())),
        0)));
    return State::fromUtf8(text.c_str());
}

}  // close unnamed namespace

// Sends `WM_SETTEXT` instead of writing the stored text, so the window's procedure sees the change
// and decides the result. A null string is sent as an empty one.
BOOL SetWindowTextW(HWND hWnd, LPCWSTR lpString)
{
    bool unicode = true;
    if (!charSetOf(hWnd, &unicode)) {
        return FALSE;
    }
    const std::u16string_view text(lpString ? lpString : u"");
    if (unicode) {
        const std::u16string copy(text);
        return SendMessageW(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(copy.c_str())) ? TRUE
                                                                                          : FALSE;
    }
    const std::string utf8 = toUtf8(text);
    return SendMessageA(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(utf8.c_str())) ? TRUE : FALSE;
}

BOOL SetWindowTextA(HWND hWnd, LPCSTR lpString)
{
    bool unicode = true;
    if (!charSetOf(hWnd, &unicode)) {
        return FALSE;
    }
    if (unicode) {
        const std::u16string wide = fromUtf8(lpString);
        return SendMessageW(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str())) ? TRUE
                                                                                          : FALSE;
    }
    return SendMessageA(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString ? lpString : ""))
               ? TRUE
               : FALSE;
}

int GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount)
{
    bool unicode = true;
    if (!charSetOf(hWnd, &unicode)) {
        return 0;
    }
    // When the character sets agree, the window fills the caller's buffer itself. Otherwise the
    // whole text is fetched and cut only after conversion, because `nMaxCount` counts units of the
    // caller's set.
    if (unicode) {
        return static_cast<int>(
            SendMessageW(hWnd, WM_GETTEXT, WPARAM(nMaxCount), reinterpret_cast<LPARAM>(lpString)));
    }
    return copyOut<char16_t>(askText(hWnd, false), lpString, nMaxCount);
}

int GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount)
{
    bool unicode = true;
    if (!charSetOf(hWnd, &unicode)) {
        return 0;
    }
    if (!unicode) {
        return static_cast<int>(
            SendMessageA(hWnd, WM_GETTEXT, WPARAM(nMaxCount), reinterpret_cast<LPARAM>(lpString)));
    }
    return copyOut<char>(toUtf8(askText(hWnd, true)), lpString, nMaxCount);
}

namespace winuser {

// Sends nothing, so code that handles `WM_SETTEXT` can store the text this way; going through
// `SetWindowTextW` there would send the same message again.
BOOL WindowText::set(HWND hwnd, std::u16string_view text)
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    std::shared_ptr<Window>     window = lookUp(hwnd);
    if (!window) {
        return FALSE;
    }
    window->text = text;
    return TRUE;
}

int WindowText::getW(HWND hwnd, LPWSTR buffer, int capacity)
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    std::shared_ptr<Window>     window = lookUp(hwnd);
    return window ? copyOut<char16_t>(window->text, buffer, capacity) : 0;
}

int WindowText::getA(HWND hwnd, LPSTR buffer, int capacity)
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    std::shared_ptr<Window>     window = lookUp(hwnd);
    return window ? copyOut<char>(toUtf8(window->text), buffer, capacity) : 0;
}

}  // close namespace winuser

BOOL EnableWindow(HWND hWnd, BOOL bEnable)
{
    Guard                   guard(winbase::ObjectLock::mutex());
    std::shared_ptr<Window> window = lookUp(hWnd);
    if (!window) {
        return FALSE;
    }
    const BOOL wasDisabled = (window->style & WS_DISABLED) ? TRUE : FALSE;
    // Compares the wanted disabled state with the present one; when they agree, no message is
    // sent.
    if (wasDisabled == (bEnable ? FALSE : TRUE)) {
        return wasDisabled;
    }
    // Flipping the bit is right only because the check above found that the states differ. It
    // comes before the message, so a procedure that asks `IsWindowEnabled` gets the new state.
    window->style ^= WS_DISABLED;
    State::call(guard, hWnd, WM_ENABLE, bEnable ? TRUE : FALSE, 0);
    return wasDisabled;
}

BOOL IsWindowEnabled(HWND hWnd)
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    std::shared_ptr<Window>     window = lookUp(hWnd);
    return window && !(window->style & WS_DISABLED) ? TRUE : FALSE;
}

HWND GetAncestor(HWND hwnd, UINT gaFlags)
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    std::shared_ptr<Window>     window = lookUp(hwnd);
    if (!window) {
        return nullptr;
    }
    if (gaFlags == GA_PARENT) {
        // Unlike `GetParent`, this does not give the owner of a window that is no child.
        return window->parent;
    }
    if (gaFlags != GA_ROOT && gaFlags != GA_ROOTOWNER) {
        return nullptr;
    }
    // Climbs the parent links to the top; only `GA_ROOTOWNER` goes on from there, along owner
    // links alone. A link to a window that is gone ends the climb at the last one found.
    while (std::shared_ptr<Window> up = State::find(window->parent)) {
        window = up;
    }
    if (gaFlags == GA_ROOTOWNER) {
        // Owner links never form a cycle (the owner slot refuses one).
        while (std::shared_ptr<Window> owner = State::find(window->owner)) {
            window = owner;
        }
    }
    return window->handle;
}

HWND SetParent(HWND hWndChild, HWND hWndNewParent)
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    std::shared_ptr<Window>     window = lookUp(hWndChild);
    if (!window) {
        return nullptr;
    }
    if (window->queue != State::currentQueue()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    const bool toMessageOnly = hWndNewParent == HWND_MESSAGE;
    if (hWndNewParent && !toMessageOnly) {
        std::shared_ptr<Window> parent = lookUp(hWndNewParent);
        if (!parent) {
            return nullptr;
        }
        // Neither the window itself nor one below it may become its parent, or the upward walks
        // over these links would never end.
        if (isAtOrAbove(window, hWndNewParent, false)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
    }
    // The style, the owner and the rectangles stay as they were. A window that had no parent gives
    // null on success too.
    const HWND previous  = window->parent;
    window->parent      = toMessageOnly ? nullptr : hWndNewParent;
    window->messageOnly = toMessageOnly;
    return previous;
}

namespace winuser {

void failNextRegisterClass(DWORD error)
{
    t_failRegisterClass = error;
}

// Takes effect before the next creation on this thread touches either table, so there is nothing
// to undo.
void failNextCreateWindow(DWORD error)
{
    t_failCreateWindow = error;
}

}  // namespace winuser
