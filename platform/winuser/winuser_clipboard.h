#ifndef INCLUDED_WINUSER_CLIPBOARD
#define INCLUDED_WINUSER_CLIPBOARD

// The clipboard, one per process: formats by number, each with the data
// handle it was given (or none, for delayed rendering), in the order they
// were set; the window that last emptied it is its owner.
//
// - One thread at a time has it open (`OpenClipboard`; another thread's
//   open fails with `ERROR_ACCESS_DENIED` until it is closed; a second
//   open by the same thread succeeds).  `EmptyClipboard`,
//   `SetClipboardData`, `GetClipboardData` and `EnumClipboardFormats` need
//   it open on the calling thread (`ERROR_CLIPBOARD_NOT_OPEN`).
// - The clipboard owns what `SetClipboardData` was given: global memory
//   blocks (winbase_global.h) are freed with `GlobalFree`, `CF_BITMAP`
//   bitmaps with the drawing layer's release function (installed by it when
//   it makes a bitmap), when the format is replaced or the clipboard
//   emptied.  Other formats of handles (`CF_PALETTE`, metafiles) are kept
//   but not freed.
// - No format is synthesised from another (no `CF_DIB` from `CF_BITMAP`,
//   no `CF_UNICODETEXT` from `CF_TEXT`).
// - Registered formats share the registered-message name table
//   (winuser_atom.h): numbers 0xC000 to 0xFFFF, caseless names.
//   `GetClipboardFormatNameW` knows only those (predefined formats: 0 with
//   `ERROR_INVALID_PARAMETER`).
//
// Thread safety: any thread, as said above.
//
//   OpenClipboard(window);
//   EmptyClipboard();
//   SetClipboardData(CF_UNICODETEXT, block);   // the clipboard owns block
//   CloseClipboard();

#include <winuser_types.h>

#include <winbase_types.h>

inline constexpr UINT CF_TEXT        = 1;
inline constexpr UINT CF_BITMAP      = 2;
inline constexpr UINT CF_TIFF        = 6;
inline constexpr UINT CF_OEMTEXT     = 7;
inline constexpr UINT CF_DIB         = 8;
inline constexpr UINT CF_UNICODETEXT = 13;
inline constexpr UINT CF_DIBV5       = 17;

inline constexpr DWORD ERROR_CLIPBOARD_NOT_OPEN = 1418;

BOOL   OpenClipboard(HWND hWndNewOwner);
BOOL   CloseClipboard();
BOOL   EmptyClipboard();
HWND   GetClipboardOwner();
UINT   EnumClipboardFormats(UINT format);
BOOL   IsClipboardFormatAvailable(UINT format);
HANDLE GetClipboardData(UINT uFormat);

// Puts `hMem` (NULL: rendered later by the owner) under `uFormat`,
// replacing and freeing what the format held: `hMem`, or NULL with the
// last error set (a format of 0: `ERROR_INVALID_PARAMETER`).
HANDLE SetClipboardData(UINT uFormat, HANDLE hMem);

UINT RegisterClipboardFormatW(LPCWSTR lpszFormat);
UINT RegisterClipboardFormatA(LPCSTR lpszFormat);

// Copies at most `cchMaxCount` - 1 units of the registered name and a NUL;
// the number of units copied, or 0 with the last error set.
int GetClipboardFormatNameW(UINT format, LPWSTR lpszFormatName, int cchMaxCount);

namespace winuser {

struct ClipboardFunctions {
    // Installed by the drawing layer: how to release a bitmap.
    static void install(void (*releaseBitmap)(HANDLE));
};

struct ClipboardTestHook {
    // Closes and empties the clipboard (freeing its data) and forgets the
    // owner.
    static void reset();

    // The thread that has the clipboard open, 0 when it is closed.
    static DWORD openThread();
};

}  // namespace winuser

#endif
