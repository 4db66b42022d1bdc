#ifndef INCLUDED_WINBASE_DWMTYPES
#define INCLUDED_WINBASE_DWMTYPES

// The types and constants of the desktop window manager's interface, for
// the code that resolves its functions at run time from "dwmapi.dll" (a
// pseudo-module here: see winbase_module.h).  No function is declared: the
// callers look every one up by name.
//
// The records the callers fill are complete: `DWM_BLURBEHIND` and
// `DWM_THUMBNAIL_PROPERTIES` (this build's natural layout).
//
//   MARGINS glass = {-1, -1, -1, -1};
//   BOOL    enabled = FALSE;
//   DWORD   attribute = DWMWA_EXTENDED_FRAME_BOUNDS;

#include <winbase_types.h>

struct MARGINS {
    int cxLeftWidth;
    int cxRightWidth;
    int cyTopHeight;
    int cyBottomHeight;
};
typedef MARGINS *PMARGINS;

struct HRGN__;
typedef HRGN__ *HRGN;

struct DWM_BLURBEHIND {
    DWORD dwFlags;
    BOOL  fEnable;
    HRGN  hRgnBlur;
    BOOL  fTransitionOnMaximized;
};

struct DWM_THUMBNAIL_PROPERTIES {
    DWORD dwFlags;
    RECT  rcDestination;
    RECT  rcSource;
    BYTE  opacity;
    BOOL  fVisible;
    BOOL  fSourceClientAreaOnly;
};

inline constexpr DWORD DWM_BB_ENABLE                = 0x1;
inline constexpr DWORD DWM_BB_BLURREGION            = 0x2;
inline constexpr DWORD DWM_BB_TRANSITIONONMAXIMIZED = 0x4;

inline constexpr DWORD DWM_TNP_RECTDESTINATION      = 0x1;
inline constexpr DWORD DWM_TNP_RECTSOURCE           = 0x2;
inline constexpr DWORD DWM_TNP_OPACITY              = 0x4;
inline constexpr DWORD DWM_TNP_VISIBLE              = 0x8;
inline constexpr DWORD DWM_TNP_SOURCECLIENTAREAONLY = 0x10;

inline constexpr HRESULT DWM_E_COMPOSITIONDISABLED = HRESULT(0x80263001u);

typedef HANDLE       HTHUMBNAIL;
typedef HTHUMBNAIL  *PHTHUMBNAIL;

// Window attributes (`DwmGetWindowAttribute`, `DwmSetWindowAttribute`).
inline constexpr DWORD DWMWA_NCRENDERING_ENABLED         = 1;
inline constexpr DWORD DWMWA_NCRENDERING_POLICY          = 2;
inline constexpr DWORD DWMWA_TRANSITIONS_FORCEDISABLED   = 3;
inline constexpr DWORD DWMWA_ALLOW_NCPAINT               = 4;
inline constexpr DWORD DWMWA_CAPTION_BUTTON_BOUNDS       = 5;
inline constexpr DWORD DWMWA_NONCLIENT_RTL_LAYOUT        = 6;
inline constexpr DWORD DWMWA_FORCE_ICONIC_REPRESENTATION = 7;
inline constexpr DWORD DWMWA_FLIP3D_POLICY               = 8;
inline constexpr DWORD DWMWA_EXTENDED_FRAME_BOUNDS       = 9;
inline constexpr DWORD DWMWA_HAS_ICONIC_BITMAP           = 10;
inline constexpr DWORD DWMWA_DISALLOW_PEEK               = 11;
inline constexpr DWORD DWMWA_EXCLUDED_FROM_PEEK          = 12;
inline constexpr DWORD DWMWA_CLOAK                       = 13;
inline constexpr DWORD DWMWA_CLOAKED                     = 14;
inline constexpr DWORD DWMWA_FREEZE_REPRESENTATION       = 15;

#endif
