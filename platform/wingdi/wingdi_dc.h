#ifndef INCLUDED_WINGDI_DC
#define INCLUDED_WINGDI_DC

// Device contexts of the drawing layer: the DC `BeginPaint` gives for a
// window's `WM_PAINT`, printer DCs (wingdi_print.h), their capabilities,
// and the display settings of each monitor.
//
// DCs do not draw yet: they carry their kind and their page size, and
// `GetDeviceCaps` answers from them.  Screens and windows have 96 dots per
// inch and 32 bits per pixel; every monitor's current display setting is
// 32 bits per pixel at its own size.
//
// Thread safety: any thread; one DC is used by one thread at a time.
//
//   PAINTSTRUCT ps;
//   HDC dc = BeginPaint(hwnd, &ps);     // validates the update rectangle
//   int dpi = GetDeviceCaps(dc, LOGPIXELSX);
//   EndPaint(hwnd, &ps);

#include <winuser_desktop.h>
#include <winuser_types.h>

#include <winbase_types.h>

inline constexpr int HORZRES    = 8;
inline constexpr int VERTRES    = 10;
inline constexpr int BITSPIXEL  = 12;
inline constexpr int PLANES     = 14;
inline constexpr int LOGPIXELSX = 88;
inline constexpr int LOGPIXELSY = 90;

struct PAINTSTRUCT {
    HDC  hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
};
typedef PAINTSTRUCT *LPPAINTSTRUCT;

inline constexpr DWORD ENUM_CURRENT_SETTINGS = 0xFFFFFFFF;
inline constexpr DWORD DM_BITSPERPEL         = 0x00040000;
inline constexpr DWORD DM_PELSWIDTH          = 0x00080000;
inline constexpr DWORD DM_PELSHEIGHT         = 0x00100000;

// The display part of the device mode (the printer part is not kept).
struct DEVMODEW {
    WCHAR dmDeviceName[32];
    WORD  dmSpecVersion;
    WORD  dmDriverVersion;
    WORD  dmSize;
    WORD  dmDriverExtra;
    DWORD dmFields;
    DWORD dmBitsPerPel;
    DWORD dmPelsWidth;
    DWORD dmPelsHeight;
    DWORD dmDisplayFrequency;
};

// A DC for painting `hWnd` (its client area), with the update rectangle in
// `lpPaint->rcPaint`, which it validates.  Unknown window or null
// `lpPaint`: NULL.
HDC BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint);

// Ends the painting `BeginPaint` started and frees its DC.  FALSE for a
// null `lpPaint` or a DC that is not a live paint DC.
BOOL EndPaint(HWND hWnd, const PAINTSTRUCT *lpPaint);

// One of HORZRES, VERTRES (pixels), BITSPIXEL, PLANES, LOGPIXELSX,
// LOGPIXELSY of `hdc`; 0 for another index or a DC that is not live.
int GetDeviceCaps(HDC hdc, int index);

// Frees a DC the caller made (a printer DC; a paint DC goes with
// `EndPaint`).  A printer DC with a document still open abandons it.
// FALSE for a DC that is not live.
BOOL DeleteDC(HDC hdc);

// The current settings (`ENUM_CURRENT_SETTINGS`) of the monitor named
// `lpszDeviceName` (`MONITORINFOEXW::szDevice`; NULL: the primary one).
// Other modes and unknown devices: FALSE.
BOOL EnumDisplaySettingsW(LPCWSTR lpszDeviceName, DWORD iModeNum, DEVMODEW *lpDevMode);

namespace wingdi {

// What a DC is, for the layer's own use.
enum class DcKind { e_PAINT, e_PRINTER };

// Makes a live DC of `kind` with a page of `width` x `height` pixels at
// `dpi` dots per inch (the printer stand-in's use).
HDC makeDc(DcKind kind, int width, int height, int dpi);

// Whether `hdc` is a live DC of `kind`.
bool isDc(HDC hdc, DcKind kind);

struct DcTestHook {
    // The number of live DCs, so that tests see that every DC made was
    // freed.
    static int liveCount();
};

}  // namespace wingdi

#endif
