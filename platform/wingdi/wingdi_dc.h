#ifndef INCLUDED_WINGDI_DC
#define INCLUDED_WINGDI_DC

// Device contexts of the drawing layer: the DC `BeginPaint` gives for a
// window's `WM_PAINT`, printer DCs (wingdi_print.h), their capabilities,
// and the display settings of each monitor.
//
// DCs draw into in-memory surfaces (wingdi_surface.h): a window's DC and
// its paint DC into the window's client surface, the screen DC (`GetDC`
// of NULL) and display DCs into the screen's, a memory DC into the bitmap
// selected into it (a 1 x 1 monochrome one at first).  Printer DCs and
// metafile recordings draw nowhere.  `GetDeviceCaps` answers from the
// DC's page.  Screens and windows have 96 dots per inch and 32 bits per
// pixel; every monitor's current display setting is 32 bits per pixel at
// its own size.
//
// Text is drawn in the layer's bitmap font (wingdi_text.h): each
// character a cell as high as the font and as wide as its width (half the
// height when 0; twice that for wide letters), a blank cell for a space
// and, for any other character, the cell's inner part (one pixel in from
// each edge) in the text colour, on the background colour unless the
// background mode is `TRANSPARENT`.
//
// Thread safety: any thread; one DC is used by one thread at a time.
//
//   PAINTSTRUCT ps;
//   HDC dc = BeginPaint(hwnd, &ps);     // validates the update rectangle
//   int dpi = GetDeviceCaps(dc, LOGPIXELSX);
//   EndPaint(hwnd, &ps);

#include <winuser_desktop.h>
#include <winuser_layered.h>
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

// Frees a DC the caller made (memory, display, printer and metafile DCs; a
// paint DC goes with `EndPaint`, a window or screen DC with `ReleaseDC`).
// A printer DC with a document still open abandons it.  FALSE for a DC
// that is not live or not the caller's to delete.
BOOL DeleteDC(HDC hdc);

// The DC of `hWnd`'s client area, or of the screen for NULL; NULL for an
// unknown window.  `ReleaseDC` frees it (1), 0 for another DC or window.
HDC GetDC(HWND hWnd);
int ReleaseDC(HWND hWnd, HDC hDC);

// A memory DC (`OBJ_MEMDC`) like `hdc` (NULL: the screen), with a 1 x 1
// monochrome bitmap selected.  NULL for a `hdc` that is not live.
HDC CreateCompatibleDC(HDC hdc);

// A DC by driver: "DISPLAY" (any case) is the screen; else NULL.
HDC CreateDCW(LPCWSTR pwszDriver, LPCWSTR pwszDevice, LPCWSTR pszPort, const DEVMODEW *pdm);

// Selects a bitmap (memory DCs only, one DC at a time), font or brush into
// `hdc` and returns the object it replaces; NULL on failure (another kind
// of object, a DC or object that is not live).
void *SelectObject(HDC hdc, void *h);

// The DC's colours; each returns the previous one (`CLR_INVALID` for a DC
// that is not live).
COLORREF SetBkColor(HDC hdc, COLORREF color);
COLORREF SetTextColor(HDC hdc, COLORREF color);

inline constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;
inline constexpr int      TRANSPARENT = 1;
inline constexpr int      OPAQUE      = 2;

// Whether text cells get the background colour (`OPAQUE`, the default) or
// keep what is under them (`TRANSPARENT`).  The previous mode; 0 for a DC
// that is not live or another mode.
int SetBkMode(HDC hdc, int mode);
inline constexpr UINT     ETO_OPAQUE  = 0x0002;
inline constexpr UINT     ETO_CLIPPED = 0x0004;

// Draws `c` characters of `lpString` at (x, y) in the DC's font
// (wingdi_text.h) and background mode:
// `ETO_OPAQUE` first fills `lprect` with the background colour,
// `ETO_CLIPPED` keeps the characters inside `lprect`.  `lpDx` is ignored.
BOOL ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT *lprect, LPCWSTR lpString,
                 UINT c, const int *lpDx);

// A metafile recording (`OBJ_ENHMETADC`) kept in memory: `lpFilename` must
// be NULL.  Nothing drawn into it is recorded; `CloseEnhMetaFile` ends it
// (the DC goes) and gives the metafile, with `lprc` as its bounds.
HDC CreateEnhMetaFileW(HDC hdc, LPCWSTR lpFilename, const RECT *lprc, LPCWSTR lpDesc);
struct HENHMETAFILE__;
HENHMETAFILE__ *CloseEnhMetaFile(HDC hdc);

// The current settings (`ENUM_CURRENT_SETTINGS`) of the monitor named
// `lpszDeviceName` (`MONITORINFOEXW::szDevice`; NULL: the primary one).
// Other modes and unknown devices: FALSE.
BOOL EnumDisplaySettingsW(LPCWSTR lpszDeviceName, DWORD iModeNum, DEVMODEW *lpDevMode);

namespace wingdi {

// What a DC is, for the layer's own use.
enum class DcKind { e_PAINT, e_PRINTER, e_WINDOW, e_SCREEN, e_DISPLAY, e_MEMORY, e_ENHMETA };

// Makes a live DC of `kind` with a page of `width` x `height` pixels at
// `dpi` dots per inch (the printer stand-in's use).
HDC makeDc(DcKind kind, int width, int height, int dpi);

// Whether `hdc` is a live DC of `kind`.
bool isDc(HDC hdc, DcKind kind);

class Surface;

// The pixels a live DC draws into; null for a DC that draws nowhere or is
// not live.
Surface *drawingSurface(HDC hdc);

// The brush (`OBJ_BRUSH`) or pen (`OBJ_PEN`) selected into a live DC (the
// stock white brush and black pen until others are); null otherwise.
void *selectedObject(HDC hdc, DWORD type);

// The object type of a live DC (`OBJ_DC`, `OBJ_MEMDC`, `OBJ_ENHMETADC`),
// 0 for anything else.
DWORD dcObjectType(HDC hdc);

// The text settings of a DC, which the text calls read.
struct DcTextState {
    void    *font;  // the selected font (the stock system font at first)
    COLORREF text;
    COLORREF background;
    int      bkMode;
};

// Fills `state` from a live DC; false for anything else.
bool textStateOf(HDC hdc, DcTextState *state);

struct DcTestHook {
    // The number of live DCs, so that tests see that every DC made was
    // freed.
    static int liveCount();
};

}  // namespace wingdi

#endif
