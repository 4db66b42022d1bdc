#ifndef INCLUDED_WINUSER_INPUTDESKTOP
#define INCLUDED_WINUSER_INPUTDESKTOP

// The input desktop: one fixed desktop named "Default" (a locked
// workstation's would be "Winlogon"; tests may rename it or make the calls
// fail).  Nothing else about desktops is real.
//
// Thread safety: every function may be called from any thread.
//
//   HDESK desk = OpenInputDesktop(0, FALSE, GENERIC_READ);
//   char16_t name[256] = {};
//   GetUserObjectInformationW(desk, UOI_NAME, name, sizeof name, nullptr);
//   CloseDesktop(desk);

#include <winuser_types.h>

#include <string>

struct HDESK__;
typedef HDESK__ *HDESK;

inline constexpr int   UOI_NAME     = 2;

// The input desktop's handle; NULL with `ERROR_ACCESS_DENIED` when a test
// made it fail.
HDESK OpenInputDesktop(DWORD dwFlags, BOOL fInherit, DWORD dwDesiredAccess);

// `UOI_NAME` of a desktop: its name and NUL into `pvInfo` (`nLength`
// bytes), the bytes needed in `*lpnLengthNeeded` when not null.  Another
// index or handle: FALSE with `ERROR_INVALID_PARAMETER` /
// `ERROR_INVALID_HANDLE`; too small a buffer: FALSE with
// `ERROR_INSUFFICIENT_BUFFER`; a test-made failure: FALSE with
// `ERROR_ACCESS_DENIED`.
BOOL GetUserObjectInformationW(HANDLE hObj, int nIndex, void *pvInfo, DWORD nLength,
                               DWORD *lpnLengthNeeded);

// Closes a desktop handle (an unknown one: FALSE, `ERROR_INVALID_HANDLE`).
BOOL CloseDesktop(HDESK hDesktop);

namespace winuser {

struct InputDesktopTestHook {
    // The name the desktop reports (initially "Default").
    static void setName(const std::u16string &name);

    // Makes `OpenInputDesktop` fail, or `GetUserObjectInformationW`.
    static void failOpen(bool fail);
    static void failName(bool fail);

    // Back to "Default" with no failures.
    static void reset();

    // The desktop handles open now.
    static int openHandles();
};

}  // close namespace winuser

#endif
