#ifndef INCLUDED_WINUSER_PROPERTY
#define INCLUDED_WINUSER_PROPERTY

// Window properties: named pointer-sized values attached to a window.
// Names are caseless for ASCII letters (as class names); a window has at
// most one value per name.  The values go with the window: a property of a
// destroyed window is never read, also not when its handle comes back.
//
// Thread safety: any thread, for any window of the process.
//
//   SetPropW(hwnd, u"thisObject", self);
//   auto *self = static_cast<Widget *>(GetPropW(hwnd, u"thisObject"));
//   RemovePropW(hwnd, u"thisObject");

#include <winuser_types.h>

// Sets the property `lpString` of `hWnd` to `hData` (replacing a value
// there).  An unknown window: FALSE, `ERROR_INVALID_WINDOW_HANDLE`; a null
// or empty name: FALSE, `ERROR_INVALID_PARAMETER`.
BOOL SetPropW(HWND hWnd, LPCWSTR lpString, HANDLE hData);

// The value of the property, or NULL when the window has none of that
// name (or is unknown).
HANDLE GetPropW(HWND hWnd, LPCWSTR lpString);

// Removes the property and returns its value; NULL when there was none.
HANDLE RemovePropW(HWND hWnd, LPCWSTR lpString);

#endif
