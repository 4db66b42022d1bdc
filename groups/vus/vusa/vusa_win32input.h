#ifndef INCLUDED_VUSA_WIN32INPUT
#define INCLUDED_VUSA_WIN32INPUT

// The natives of the Win32 adapter's keyboard, mouse and cursor methods,
// and the process-wide table of script mouse callbacks behind the adapter's
// `setWindowsMouseHookEx` and `unhookWindowsMouseHookEx`.
//
// Key states: the plain forms answer whether the SHORT's sign bit is set
// (the key is down); the Real forms give the SHORT sign-extended.  Layout
// handles cross as integers.  `sendInput` sends the whole converted array
// in one call; `getCursorPosition` gives {x: 0, y: 0} when the position
// cannot be read.
//
// Mouse callbacks: one table for the process, keyed by (owner, id) and
// ordered by the owner's address, then the id; ids come from one counter
// (the first is 1, none is reused, also across owners).  The system hook is
// installed when the table gains its first entry and removed when it
// becomes empty.  For each mouse event the hook procedure walks a copy of
// the table, calls each callback still in the live table with (the message
// as an unsigned number, {pt, mouseData, flags, time, dwExtraInfo}), logs
// what a callback throws and goes on, then passes the event on: callbacks
// removed during an event are skipped for the rest of it, callbacks added
// during it are first called at the next one.
//
// Thread safety: the script thread.  The hook procedure runs on the
// thread that installed the hook, the script thread; the table is guarded
// all the same, and no lock is held while a callback runs.
//
//   // script: var id = win32.setWindowsMouseHookEx(function (msg, e) { log(e.pt.x); });
//   //         win32.unhookWindowsMouseHookEx(id);

#include <vusa_win32argumentlist.h>
#include <vusa_win32resultconversion.h>

#include <kyrma_managedptr.h>

#include <winuser_hook.h>
#include <winuser_keyboard.h>

#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace kemd {
class Datum;
class ManagedDatum;
}  // namespace kemd
namespace zukp {
class Engine;
class ScriptObject;
}  // namespace zukp

namespace vusa {

struct Win32Input {
    static bool getKeyState(int virtualKey);
    static int  getKeyStateReal(int virtualKey);
    static bool getAsyncKeyState(int virtualKey);
    static int  getAsyncKeyStateReal(int virtualKey);

    static int              getKeyboardLayout(int threadId);
    static std::pmr::string getKeyboardLayoutName(kemd::ManagedDatum *result);
    static int              loadKeyboardLayout(std::string_view klid, int flags);
    static int              activateKeyboardLayout(int layout, int flags);
    static int              getKeyboardType(int typeFlag);

    static bool registerHotKey(HWND window, int id, unsigned int modifiers, int virtualKey);
    static bool unregisterHotKey(HWND window, int id);

    static Win32UnsignedLong sendInput(Win32InputList inputs);
    static Win32UnsignedLong getLastInputInfo();

    static POINT getCursorPosition();
    static bool  setCursorPos(int x, int y);
    static int   showCursor(bool show);
};

struct Win32MouseHooks {
    // Registers `function` (kept alive through `engine`) for `owner`;
    // returns its id.  Installs the system hook with the first entry.
    static int add(const void *owner, zukp::Engine *engine, zukp::ScriptObject *function);

    // Removes (`owner`, `id`); false when it is not registered.  Removes
    // the system hook with the last entry.
    static bool remove(const void *owner, int id);

    // Removes every entry of `owner`, as `remove` does.
    static void removeAll(const void *owner);

    // Appends every registered function, whoever registered it.
    static void references(std::pmr::vector<zukp::ScriptObject *> *out);

    // The hook procedure (see the component comment).
    static LRESULT lowLevelMouseProc(int code, WPARAM message, LPARAM data);

    // For tests: the number of entries, and whether the system hook is set.
    static int  count();
    static bool hookInstalled();
};

}  // namespace vusa

#endif
