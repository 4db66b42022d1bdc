#ifndef INCLUDED_WINUSER_SUBCLASS
#define INCLUDED_WINUSER_SUBCLASS

// A window's subclass chain: procedures that see each of the window's
// messages before its own procedure (the `GWL_WNDPROC` slot, which
// `SetWindowLongPtrW` replaces).  The newest link runs first;
// `DefSubclassProc` passes a message on to the next link and, after the
// last, to the slot's procedure.  A link may remove itself (or others)
// while the chain runs; removed links are skipped.
//
// Thread safety: the window's thread only.
//
//   SetWindowSubclass(hwnd, &filter, 1, reinterpret_cast<DWORD_PTR>(self));
//   return DefSubclassProc(hwnd, msg, wParam, lParam);   // inside `filter`
//   RemoveWindowSubclass(hwnd, &filter, 1);

#include <winuser_types.h>

typedef LRESULT (*SUBCLASSPROC)(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);

// Adds (`pfnSubclass`, `uIdSubclass`) at the front of the chain of `hWnd`;
// when that pair is in the chain already, only its data is replaced.  An
// unknown window: FALSE, `ERROR_INVALID_WINDOW_HANDLE`; another thread's:
// FALSE, `ERROR_ACCESS_DENIED`.
BOOL SetWindowSubclass(HWND hWnd, SUBCLASSPROC pfnSubclass, UINT_PTR uIdSubclass,
                       DWORD_PTR dwRefData);

// Takes the pair out of the chain; FALSE if it is not there.
BOOL RemoveWindowSubclass(HWND hWnd, SUBCLASSPROC pfnSubclass, UINT_PTR uIdSubclass);

// Passes the message to the next link of the chain running for `hWnd`, or
// to the slot's procedure after the last.
LRESULT DefSubclassProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

#endif
