#ifndef INCLUDED_WINGDI_OBJECT
#define INCLUDED_WINGDI_OBJECT

// GDI objects other than device contexts: stock objects, bitmaps (device
// dependent ones are 32-bit surfaces; DIB sections keep the format they
// were made with), fonts, rectangular regions and enhanced metafiles, with
// the type query, the object description and deletion they share.
//
// Stock objects are fixed handles that never go: `DeleteObject` of one is
// TRUE and changes nothing.  `GetObjectType` knows every live object of the
// layer, device contexts included (a memory DC `OBJ_MEMDC`, a metafile
// recording `OBJ_ENHMETADC`, any other DC `OBJ_DC`); a handle that names
// nothing (never made, or deleted) gives 0.  A bitmap still selected into
// a memory DC cannot be deleted (FALSE).  Fonts keep their description;
// every face is drawn by the layer's bitmap font (wingdi_text.h).
//
// Thread safety: any thread; one object is used by one thread at a time.
//
//   HBITMAP bitmap = CreateCompatibleBitmap(GetDC(NULL), 48, 48);
//   BITMAP  info;
//   GetObjectW(bitmap, sizeof info, &info);             // 48 x 48, 32 bits
//   DeleteObject(bitmap);

#include <wingdi_surface.h>

#include <winuser_desktop.h>
#include <winuser_paint.h>
#include <winuser_types.h>

#include <winbase_types.h>

#include <memory>
#include <vector>

typedef void *HGDIOBJ;
struct HFONT__;
typedef HFONT__ *HFONT;
struct HENHMETAFILE__;
typedef HENHMETAFILE__ *HENHMETAFILE;

inline constexpr int WHITE_BRUSH = 0;
inline constexpr int BLACK_BRUSH = 4;
inline constexpr int NULL_BRUSH  = 5;
inline constexpr int BLACK_PEN   = 7;
inline constexpr int SYSTEM_FONT = 13;

inline constexpr DWORD OBJ_PEN         = 1;
inline constexpr DWORD OBJ_BRUSH       = 2;
inline constexpr DWORD OBJ_DC          = 3;
inline constexpr DWORD OBJ_METADC      = 4;
inline constexpr DWORD OBJ_PAL         = 5;
inline constexpr DWORD OBJ_FONT        = 6;
inline constexpr DWORD OBJ_BITMAP      = 7;
inline constexpr DWORD OBJ_REGION      = 8;
inline constexpr DWORD OBJ_METAFILE    = 9;
inline constexpr DWORD OBJ_MEMDC       = 10;
inline constexpr DWORD OBJ_EXTPEN      = 11;
inline constexpr DWORD OBJ_ENHMETADC   = 12;
inline constexpr DWORD OBJ_ENHMETAFILE = 13;
inline constexpr DWORD OBJ_COLORSPACE  = 14;

inline constexpr DWORD BI_RGB       = 0;
inline constexpr DWORD BI_BITFIELDS = 3;
inline constexpr UINT  DIB_RGB_COLORS = 0;

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG  biWidth;
    LONG  biHeight;
    WORD  biPlanes;
    WORD  biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG  biXPelsPerMeter;
    LONG  biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40, "the header crosses files");

struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD          bmiColors[1];
};

struct BITMAP {
    LONG   bmType;
    LONG   bmWidth;
    LONG   bmHeight;
    LONG   bmWidthBytes;
    WORD   bmPlanes;
    WORD   bmBitsPixel;
    LPVOID bmBits;
};

struct LOGFONTW {
    LONG  lfHeight;
    LONG  lfWidth;
    LONG  lfEscapement;
    LONG  lfOrientation;
    LONG  lfWeight;
    BYTE  lfItalic;
    BYTE  lfUnderline;
    BYTE  lfStrikeOut;
    BYTE  lfCharSet;
    BYTE  lfOutPrecision;
    BYTE  lfClipPrecision;
    BYTE  lfQuality;
    BYTE  lfPitchAndFamily;
    WCHAR lfFaceName[32];
};

// The stock object `i` (WHITE_BRUSH, BLACK_BRUSH, NULL_BRUSH, BLACK_PEN,
// SYSTEM_FONT);
// NULL for another index.
HGDIOBJ GetStockObject(int i);

// The type (`OBJ_...`) of a live object or DC; 0 for anything else.
DWORD GetObjectType(HGDIOBJ h);

// Deletes a bitmap, font, region or brush: TRUE; FALSE for an unknown
// handle or a bitmap selected into a DC.
BOOL DeleteObject(HGDIOBJ ho);

// Describes `h` into `pv` (`BITMAP` for a bitmap, `LOGFONTW` for a font)
// and returns the bytes written; with `pv` NULL, the bytes needed.  0 for
// an unknown handle, another kind, or a `c` too small.
int GetObjectW(HGDIOBJ h, int c, LPVOID pv);

// A `cx` x `cy` bitmap of the screen's format (32 bits), all black.
// NULL when either size is not positive.
HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy);

// A bitmap in the format of `pbmi` (1, 4, 8, 16, 24 or 32 bits, `BI_RGB`
// or `BI_BITFIELDS`; a negative height is top-down; up to 8 bits its
// colour table is taken from `pbmi`), zeroed; `*ppvBits` receives its
// bytes.  `hdc`, `hSection` and `offset` are ignored.  NULL (and a null
// `*ppvBits`) for another format or a size that is not positive.
HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO *pbmi, UINT usage, void **ppvBits,
                         HANDLE hSection, DWORD offset);

// With `lpvBits` NULL: fills `lpbmi`'s header from the bitmap (size, bit
// count, `BI_RGB`, image size) and returns non-zero.  Otherwise copies
// `cLines` rows from row `start` (counted from the bottom) into `lpvBits`
// in the format of `lpbmi` (bottom-up for a positive height; up to 8 bits
// the colour table is written to `lpbmi` too: black and white for 1 bit)
// and returns the rows copied.  0 for an unknown bitmap or format.
int GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, LPVOID lpvBits, BITMAPINFO *lpbmi,
              UINT usage);

// A rectangular region.
HRGN CreateRectRgn(int x1, int y1, int x2, int y2);

// A font with `lplf`'s description; NULL for null.
HFONT CreateFontIndirectW(const LOGFONTW *lplf);

// Enhanced metafiles (their recording DC is in wingdi_dc.h): one made
// from bytes that begin with a valid header record (type 1, signature
// " EMF", a size and total that fit), its bytes, and its deletion.  NULL,
// 0 or FALSE on failure.
HENHMETAFILE SetEnhMetaFileBits(UINT nSize, const BYTE *pb);
UINT         GetEnhMetaFileBits(HENHMETAFILE hEMF, UINT nSize, BYTE *lpData);
BOOL         DeleteEnhMetaFile(HENHMETAFILE hmf);

namespace wingdi {

// The layer's own view of a live object.
struct GdiObject {
    DWORD                    type = 0;
    std::unique_ptr<Surface> surface;       // a bitmap's pixels
    bool                     dib      = false;
    int                      selected = 0;  // DCs it is selected into
    LOGFONTW                 font{};
    RECT                     region{};
    POINT                    corner{};      // a round region's corner ellipse
    COLORREF                 colour = 0;    // a brush's or pen's
    int                      penStyle = 0;
    int                      penWidth = 0;
    std::vector<BYTE>        metafile;
};

// The live object (stock ones included) named by `h`, or null.
GdiObject *objectOf(HGDIOBJ h);

// Whether `h` is a stock object, and the stock 1 x 1 monochrome bitmap
// every memory DC starts with.
bool    isStock(const void *h);
HGDIOBJ defaultBitmap();

// Adds `object` and returns its handle.  The first bitmap installs the
// clipboard's bitmap release (`installClipboardFunctions`).
HGDIOBJ addObject(std::unique_ptr<GdiObject> object);

// Gives the clipboard (winuser_clipboard.h) `DeleteObject` for the bitmaps
// it owns; once.
void installClipboardFunctions();

struct ObjectTestHook {
    // The number of live objects that are not stock objects.
    static int liveCount();
};

}  // namespace wingdi

#endif
