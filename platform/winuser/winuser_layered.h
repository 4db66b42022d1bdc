#ifndef INCLUDED_WINUSER_LAYERED
#define INCLUDED_WINUSER_LAYERED

// What the layer keeps for the drawing of windows it does not draw: the
// layered attributes of `WS_EX_LAYERED` windows and each window's region.
//
// A window region belongs to the window once `SetWindowRgn` succeeds: it
// is released when replaced or when the window goes, through the function
// the drawing layer installs (regions are its objects; without one
// installed the layer just forgets them).  `GetWindowRgn` copies the region
// through the drawing layer's copy function.
//
// Thread safety: any thread.
//
//   SetLayeredWindowAttributes(hwnd, 0, 200, LWA_ALPHA);

#include <winuser_paint.h>
#include <winuser_types.h>

typedef DWORD COLORREF;

inline constexpr DWORD WS_EX_LAYERED     = 0x00080000;
inline constexpr DWORD WS_EX_TRANSPARENT = 0x00000020;

inline constexpr DWORD LWA_COLORKEY = 0x1;
inline constexpr DWORD LWA_ALPHA    = 0x2;

inline constexpr int ERROR_REGION = 0;  // GetWindowRgn: no region

// Keeps the attributes of a `WS_EX_LAYERED` window; another window: FALSE,
// `ERROR_INVALID_PARAMETER`.
BOOL SetLayeredWindowAttributes(HWND hwnd, COLORREF crKey, BYTE bAlpha, DWORD dwFlags);

// The attributes kept; FALSE (`ERROR_INVALID_PARAMETER`) when none were set
// or the window is not layered.  Each pointer may be NULL.
BOOL GetLayeredWindowAttributes(HWND hwnd, COLORREF *pcrKey, BYTE *pbAlpha, DWORD *pdwFlags);

// Gives the window `hRgn` (NULL: none), releasing the one it had; with
// `bRedraw` the window is invalidated.  Returns non-zero on success.
int SetWindowRgn(HWND hWnd, HRGN hRgn, BOOL bRedraw);

// Copies the window's region into `hRgn` and returns the region kind the
// copy function gives; no region (or no copy function): `ERROR_REGION`.
int GetWindowRgn(HWND hWnd, HRGN hRgn);

namespace winuser {

struct RegionFunctions {
    // Installed by the drawing layer: how to release and copy a region.
    static void install(void (*release)(HRGN), int (*copy)(HRGN destination, HRGN source));
};

}  // close namespace winuser

#endif
