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

#include <wincom_dragdrop.h>

#include <winuser_desktop.h>
#include <winuser_layered.h>
#include <winuser_types.h>

#include <winbase_types.h>

#include <vector>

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

// The fields of a device mode that `dmFields` says are set.
inline constexpr DWORD DM_ORIENTATION        = 0x00000001;
inline constexpr DWORD DM_PAPERSIZE          = 0x00000002;
inline constexpr DWORD DM_PAPERLENGTH        = 0x00000004;
inline constexpr DWORD DM_PAPERWIDTH         = 0x00000008;
inline constexpr DWORD DM_SCALE              = 0x00000010;
inline constexpr DWORD DM_POSITION           = 0x00000020;
inline constexpr DWORD DM_NUP                = 0x00000040;
inline constexpr DWORD DM_DISPLAYORIENTATION = 0x00000080;
inline constexpr DWORD DM_COPIES             = 0x00000100;
inline constexpr DWORD DM_DEFAULTSOURCE      = 0x00000200;
inline constexpr DWORD DM_PRINTQUALITY       = 0x00000400;
inline constexpr DWORD DM_COLOR              = 0x00000800;
inline constexpr DWORD DM_DUPLEX             = 0x00001000;
inline constexpr DWORD DM_YRESOLUTION        = 0x00002000;
inline constexpr DWORD DM_TTOPTION           = 0x00004000;
inline constexpr DWORD DM_COLLATE            = 0x00008000;
inline constexpr DWORD DM_FORMNAME           = 0x00010000;
inline constexpr DWORD DM_LOGPIXELS          = 0x00020000;
inline constexpr DWORD DM_BITSPERPEL         = 0x00040000;
inline constexpr DWORD DM_PELSWIDTH          = 0x00080000;
inline constexpr DWORD DM_PELSHEIGHT         = 0x00100000;
inline constexpr DWORD DM_DISPLAYFLAGS       = 0x00200000;
inline constexpr DWORD DM_DISPLAYFREQUENCY   = 0x00400000;
inline constexpr DWORD DM_ICMMETHOD          = 0x00800000;
inline constexpr DWORD DM_ICMINTENT          = 0x01000000;
inline constexpr DWORD DM_MEDIATYPE          = 0x02000000;
inline constexpr DWORD DM_DITHERTYPE         = 0x04000000;
inline constexpr DWORD DM_DISPLAYFIXEDOUTPUT = 0x20000000;

// A printer's or display's device mode, 220 bytes with no driver-private
// bytes after it.  The printer settings share their storage with the
// display position and orientation, and the display flags with the
// number of pages per sheet.
struct DEVMODEW {
    WCHAR dmDeviceName[32];
    WORD  dmSpecVersion;
    WORD  dmDriverVersion;
    WORD  dmSize;
    WORD  dmDriverExtra;
    DWORD dmFields;
    union {
        struct {
            SHORT dmOrientation;
            SHORT dmPaperSize;
            SHORT dmPaperLength;
            SHORT dmPaperWidth;
            SHORT dmScale;
            SHORT dmCopies;
            SHORT dmDefaultSource;
            SHORT dmPrintQuality;
        };
        struct {
            POINTL dmPosition;
            DWORD  dmDisplayOrientation;
            DWORD  dmDisplayFixedOutput;
        };
    };
    SHORT dmColor;
    SHORT dmDuplex;
    SHORT dmYResolution;
    SHORT dmTTOption;
    SHORT dmCollate;
    WCHAR dmFormName[32];
    WORD  dmLogPixels;
    DWORD dmBitsPerPel;
    DWORD dmPelsWidth;
    DWORD dmPelsHeight;
    union {
        DWORD dmDisplayFlags;
        DWORD dmNup;
    };
    DWORD dmDisplayFrequency;
    DWORD dmICMMethod;
    DWORD dmICMIntent;
    DWORD dmMediaType;
    DWORD dmDitherType;
    DWORD dmReserved1;
    DWORD dmReserved2;
    DWORD dmPanningWidth;
    DWORD dmPanningHeight;
};
static_assert(sizeof(DEVMODEW) == 220, "device modes cross to drivers and spoolers");

// The colour adjustment of a DC (halftoning of stretched bitmaps).
struct COLORADJUSTMENT {
    WORD  caSize;
    WORD  caFlags;
    WORD  caIlluminantIndex;
    WORD  caRedGamma;
    WORD  caGreenGamma;
    WORD  caBlueGamma;
    WORD  caReferenceBlack;
    WORD  caReferenceWhite;
    SHORT caContrast;
    SHORT caBrightness;
    SHORT caColorfulness;
    SHORT caRedGreenTint;
};
static_assert(sizeof(COLORADJUSTMENT) == 24, "the structure has a fixed layout");

typedef float FLOAT;

// A world transform: x' = x * eM11 + y * eM21 + eDx,
// y' = x * eM12 + y * eM22 + eDy.
struct XFORM {
    FLOAT eM11;
    FLOAT eM12;
    FLOAT eM21;
    FLOAT eM22;
    FLOAT eDx;
    FLOAT eDy;
};
static_assert(sizeof(XFORM) == 24, "the structure has a fixed layout");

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
// Drawn by the text calls (wingdi_text.cpp), which read the DC through
// `textStateOf` below.
BOOL ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT *lprect, LPCWSTR lpString,
                 UINT c, const int *lpDx);

// A metafile recording (`OBJ_ENHMETADC`) kept in memory: `lpFilename` must
// be NULL.  `FillRect`, `BitBlt` and `StretchBlt` into it are recorded
// (wingdi_metafile.h); other drawing is not.  `CloseEnhMetaFile` ends it
// (the DC goes) and gives the metafile, with `lprc` (hundredths of a
// millimetre) as its frame; the recordings (wingdi_metafile.cpp) close it
// through `takeRecording` below.
HDC CreateEnhMetaFileW(HDC hdc, LPCWSTR lpFilename, const RECT *lprc, LPCWSTR lpDesc);
struct HENHMETAFILE__;
HENHMETAFILE__ *CloseEnhMetaFile(HDC hdc);

// Graphics modes: world transforms need `GM_ADVANCED`.
inline constexpr int GM_COMPATIBLE = 1;
inline constexpr int GM_ADVANCED   = 2;

// Stretch modes (the layer stretches every mode by picking the nearest
// pixel; the mode is kept for the caller).
inline constexpr int BLACKONWHITE = 1;
inline constexpr int WHITEONBLACK = 2;
inline constexpr int COLORONCOLOR = 3;
inline constexpr int HALFTONE     = 4;

// The DC's graphics mode (`GM_COMPATIBLE` at first): `SetGraphicsMode`
// returns the previous one; 0 for a DC that is not live or another mode.
int SetGraphicsMode(HDC hdc, int iMode);
int GetGraphicsMode(HDC hdc);

// Stores the DC's world transform; FALSE for a DC that is not live, a null
// transform or a DC still in `GM_COMPATIBLE` mode.  Drawing ignores it.
BOOL SetWorldTransform(HDC hdc, const XFORM *lpxf);

// The DC's stretch mode (`BLACKONWHITE` at first): `SetStretchBltMode`
// returns the previous one; 0 for a DC that is not live or a mode outside
// `BLACKONWHITE` .. `HALFTONE`.
int SetStretchBltMode(HDC hdc, int mode);
int GetStretchBltMode(HDC hdc);

// The DC's brush origin ((0, 0) at first); the previous one in `*lppt`
// when given.  FALSE for a DC that is not live (`GetBrushOrgEx` also for a
// null `lppt`).
BOOL SetBrushOrgEx(HDC hdc, int x, int y, LPPOINT lppt);
BOOL GetBrushOrgEx(HDC hdc, LPPOINT lppt);

// The DC's colour adjustment (all fields 0 but `caSize` 24, and gammas,
// reference white 10000 at first).  `SetColorAdjustment` takes only a
// structure of `caSize` 24 with gammas in 2500 .. 65000, reference black
// up to 4000, reference white from 6000 to 10000 and the four signed
// values in -100 .. 100; FALSE otherwise or for a DC that is not live.
BOOL SetColorAdjustment(HDC hdc, const COLORADJUSTMENT *lpca);
BOOL GetColorAdjustment(HDC hdc, COLORADJUSTMENT *lpca);

// The current settings (`ENUM_CURRENT_SETTINGS`) of the monitor named
// `lpszDeviceName` (`MONITORINFOEXW::szDevice`; NULL: the primary one).
// Other modes and unknown devices: FALSE.
BOOL EnumDisplaySettingsW(LPCWSTR lpszDeviceName, DWORD iModeNum, DEVMODEW *lpDevMode);

namespace wingdi {

// What a DC is, for the layer's own use.
enum class DcKind { e_PAINT, e_PRINTER, e_WINDOW, e_SCREEN, e_DISPLAY, e_MEMORY, e_ENHMETA };

// Makes a live DC of `kind` with a page of `width` x `height` pixels at
// `dpi` dots per inch (the printer stand-in's use); `DeleteDC` calls
// `onDelete` (when given) with it just before it goes, so that its maker
// can let go of what it kept for it without this layer calling up.
HDC makeDc(DcKind kind, int width, int height, int dpi, void (*onDelete)(HDC) = nullptr);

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

// The records drawn so far into a live metafile recording; null for
// anything else.
std::vector<BYTE> *recordingOf(HDC hdc);

// Ends the live metafile recording `hdc`: its frame into `*frame`, its
// records into `*records`, the DC freed; false (nothing changed) for
// anything else.
bool takeRecording(HDC hdc, RECT *frame, std::vector<BYTE> *records);

struct DcTestHook {
    // The number of live DCs, so that tests see that every DC made was
    // freed.
    static int liveCount();
};

}  // namespace wingdi

#endif
