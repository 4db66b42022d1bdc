#ifndef INCLUDED_WINCOM_NOTIFYICON
#define INCLUDED_WINCOM_NOTIFYICON

// The notification area, headless: `Shell_NotifyIconW` keeps the icons
// added (by window and id) and records every call, with a copy of the
// record it was given, for tests to read through
// `wincom::NotifyIconTestHook`.  Nothing is shown and the shell never
// sends the callback message: tests post it to the icon's window.
//
// `cbSize` must be this build's `sizeof(NOTIFYICONDATAW)` (the natural
// 64-bit layout).  `NIM_ADD` of an icon already there, and the other
// messages for an icon that is not, fail; failed calls are recorded too.
//
// Thread safety: any thread.
//
//   NOTIFYICONDATAW data = {};
//   data.cbSize = sizeof data;
//   data.hWnd   = window;
//   Shell_NotifyIconW(NIM_ADD, &data);
//   wincom::NotifyIconTestHook::calls();        // one call, NIM_ADD

#include <winuser_types.h>

#include <winbase_types.h>

#include <vector>

inline constexpr DWORD NIM_ADD        = 0;
inline constexpr DWORD NIM_MODIFY     = 1;
inline constexpr DWORD NIM_DELETE     = 2;
inline constexpr DWORD NIM_SETFOCUS   = 3;
inline constexpr DWORD NIM_SETVERSION = 4;

inline constexpr UINT NIF_MESSAGE = 0x01;
inline constexpr UINT NIF_ICON    = 0x02;
inline constexpr UINT NIF_TIP     = 0x04;
inline constexpr UINT NIF_STATE   = 0x08;
inline constexpr UINT NIF_INFO    = 0x10;

inline constexpr DWORD NIS_HIDDEN = 0x01;

inline constexpr DWORD NIIF_NONE      = 0;
inline constexpr DWORD NIIF_INFO      = 1;
inline constexpr DWORD NIIF_WARNING   = 2;
inline constexpr DWORD NIIF_ERROR     = 3;
inline constexpr DWORD NIIF_USER      = 4;
inline constexpr DWORD NIIF_NOSOUND   = 0x10;
inline constexpr DWORD NIIF_ICON_MASK = 0x0f;

inline constexpr UINT NOTIFYICON_VERSION = 3;

struct NOTIFYICONDATAW {
    DWORD cbSize;
    HWND  hWnd;
    UINT  uID;
    UINT  uFlags;
    UINT  uCallbackMessage;
    HICON hIcon;
    WCHAR szTip[128];
    DWORD dwState;
    DWORD dwStateMask;
    WCHAR szInfo[256];
    union {
        UINT uTimeout;
        UINT uVersion;
    };
    WCHAR szInfoTitle[64];
    DWORD dwInfoFlags;
    GUID  guidItem;
    HICON hBalloonIcon;
};

// Adds, changes or removes an icon of the notification area (see above);
// FALSE with `ERROR_INVALID_PARAMETER` for a null record, a wrong size, an
// unknown message or an icon in the wrong state.
BOOL Shell_NotifyIconW(DWORD dwMessage, NOTIFYICONDATAW *lpData);

namespace wincom {

struct NotifyIconTestHook {
    struct Call {
        DWORD           message;
        NOTIFYICONDATAW data;  // a copy, zero when the record was null
        BOOL            result;
    };

    // Every call since the last `reset`, in order.
    static std::vector<Call> calls();

    // Whether the icon (`hWnd`, `uID`) is in the notification area.
    static bool contains(HWND hWnd, UINT uID);

    // Forgets the calls (the icons stay).
    static void reset();
};

}  // namespace wincom

#endif
