#ifndef INCLUDED_WINUSER_ATOM
#define INCLUDED_WINUSER_ATOM

// Registered window messages: one process-wide caseless name table whose
// numbers run from 0xC000 to 0xFFFF, one number per name for the life of
// the process.
//
// Thread safety: any thread.
//
//   UINT taskbarCreated = RegisterWindowMessageW(u"TaskbarCreated");
//   char name[64];
//   GetClipboardFormatNameA(taskbarCreated, name, sizeof name);

#include <winuser_types.h>

// The number of the message named `lpString` (caseless), registered on
// first use.  An empty or null name: 0, `ERROR_INVALID_PARAMETER`; a full
// table: 0, `ERROR_NOT_ENOUGH_MEMORY`.
UINT RegisterWindowMessageW(LPCWSTR lpString);
UINT RegisterWindowMessageA(LPCSTR lpString);

// Copies the name registered as `format` (as first registered, truncated
// and NUL-terminated) and returns its length in bytes; a number that names
// nothing: 0, `ERROR_INVALID_PARAMETER`.
int GetClipboardFormatNameA(UINT format, LPSTR lpszFormatName, int cchMaxCount);

#endif
