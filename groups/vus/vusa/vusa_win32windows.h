#ifndef INCLUDED_VUSA_WIN32WINDOWS
#define INCLUDED_VUSA_WIN32WINDOWS

// The natives of the Win32 adapter's window and message methods: focus,
// activation and the foreground, geometry and placement, hit-testing,
// class names and texts, enumeration, messages, capture and the hidden
// top-level window.  Each is a plain function that converts nothing
// itself: `Win32ArgumentList::bind` reads the script arguments into its
// parameters and wraps its result.  Most report a Win32 failure through
// their ordinary result (false, 0, null) and leave the reason in the last
// error; those that take a result slot first store their errors there.
//
// Enumerations (`enumWindows`, `enumChildWindows`): the callback must be a
// script function (a non-function object: UNEXPECTED_TYPE "Type Error:
// expected 'function', but received '<kind>'", nothing enumerated).  It
// is called synchronously once per window with the handle as its one
// argument; undefined, null or false stops the walk, any other value (an
// exception the callback threw included, which is logged) goes on.
//
// Windows of other programs, the foreground lock and other programs'
// input do not exist in this build's window layer: `findWindow`,
// `enumWindows` and the foreground methods act on this process's windows.
//
// Thread safety: the script thread (the windows' thread).
//
//   // script: win32.enumWindows(function (h) { handles.push(h); return true; });

#include <vusa_win32argumentlist.h>

#include <meft_optional.h>

#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>

namespace vusa {

struct Win32Windows {
    // ---- Windows, focus and activation
    static HWND setActiveWindow(HWND window);
    static void setForegroundWindow(HWND window);
    static void forceForegroundWindow(HWND window);
    static void unlockForegroundWindow();
    static int  bringWindowToTop(HWND window);
    static HWND setFocus(HWND window);
    static bool windowOrDescendantHasFocus(HWND window);
    static bool attachThreadInput(int attach, int attachTo, bool join);
    static int  getWindowThreadProcessId(HWND window);
    static int  enableWindow(HWND window, bool enable);
    static bool isWindowVisible(HWND window);
    static bool showWindow(HWND window, int command);
    static bool showWindowAsync(HWND window, int command);
    static bool setWindowPos(HWND         window,
                             HWND         insertAfter,
                             int          x,
                             int          y,
                             int          width,
                             int          height,
                             unsigned int flags);
    static bool redrawWindow(HWND window, int flags);
    static bool setLayeredWindowAttributes(HWND window, int colorKey, int alpha, int flags);
    static bool flashWindowEx(HWND         window,
                              unsigned int flags,
                              unsigned int count,
                              unsigned int timeout);
    static int  getWindowLong(HWND window, int index);
    static int  setWindowLong(HWND window, int index, Win32Long value);
    static bool destroyIcon(int icon);
    static HWND getHiddenTopLevelWindow();

    // ---- Geometry, placement and hit-testing
    static const kemd::Datum &getClientRect(kemd::ManagedDatum *result, HWND window);
    static const kemd::Datum &getWindowRect(kemd::ManagedDatum *result, HWND window);
    static POINT              clientToScreen(HWND window, POINT point);
    static POINT              screenToClient(HWND window, POINT point);
    static kemd::Datum        getWindowPlacement(kemd::ManagedDatum *result, HWND window);
    static bool               setWindowPlacement(HWND window, WINDOWPLACEMENT placement);
    static const kemd::Datum &getMinMaxInfo(kemd::ManagedDatum *result, HWND window);
    static const kemd::Datum &getTitleBarInfoEx(kemd::ManagedDatum *result, HWND window);
    static HWND               getParent(HWND window);
    static HWND               getAncestor(HWND window, unsigned int flags);
    static HWND               getWindow(HWND window, unsigned int command);
    static HWND               windowFromPoint(int x, int y);
    static HWND childWindowFromPointEx(HWND parent, int x, int y, unsigned int flags);
    static HWND realChildWindowFromPoint(HWND parent, int x, int y);

    // ---- Class names, texts and enumeration
    static const kemd::Datum &findWindow(kemd::ManagedDatum             *result,
                                         std::optional<std::string_view> className,
                                         std::optional<std::string_view> windowName);
    static kemd::Datum        findWindowEx(kemd::ManagedDatum             *result,
                                           HWND                            parent,
                                           HWND                            childAfter,
                                           std::optional<std::string_view> className,
                                           std::optional<std::string_view> windowName);
    static const kemd::Datum &enumWindows(kemd::ManagedDatum *result, zukp::ScriptObject *callback);
    static const kemd::Datum &enumChildWindows(kemd::ManagedDatum *result,
                                               HWND                parent,
                                               zukp::ScriptObject *callback);
    static std::pmr::string   getClassName(kemd::ManagedDatum *result, HWND window);
    static std::pmr::string   getWindowText(kemd::ManagedDatum *result, HWND window);

    // ---- Messages, input queue and capture
    static int  sendMessage(HWND window, unsigned int message, unsigned int wParam, Win32Long lParam);
    static bool postMessage(HWND window, unsigned int message, unsigned int wParam, Win32Long lParam);
    static int  defWindowProc(HWND window, unsigned int message, unsigned int wParam, Win32Long lParam);
    static meft::Optional<MSG> peekMessage(HWND         window,
                                           unsigned int filterMin,
                                           unsigned int filterMax,
                                           unsigned int remove);
    static bool              getInputState();
    static Win32UnsignedLong getQueueStatus(unsigned int flags);
    static int               getMessageExtraInfo();
    static Win32UnsignedLong waitForInputIdle(int process, Win32UnsignedLong milliseconds);
    static HWND              setCapture(HWND window);
    static bool              releaseCapture();

    // ---- Errors
    static int getLastError();

    // The enumeration procedure shared with the monitors: calls the script
    // function `callback` with `handle` (as an integer) and answers whether
    // the walk goes on.
    static bool callEnumerationCallback(zukp::ScriptObject *callback, HWND handle);

    // Stores the enumerations' type error in `*result` and returns false
    // when `callback` is not a function.
    static bool checkCallback(kemd::ManagedDatum *result, zukp::ScriptObject *callback);
};

}  // namespace vusa

#endif
