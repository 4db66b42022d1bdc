#ifndef INCLUDED_WINGDI_ICON
#define INCLUDED_WINGDI_ICON

// Icons and cursors: loaded from `.ico` and `.cur` files or taken from the
// system's shared images, split into their mask and colour bitmaps, and
// destroyed.
//
// A file is read as the format lays it out (little-endian): the 6-byte
// directory (reserved 0, type 1 icon or 2 cursor, count), 16-byte entries
// (a cursor's hot spot in the planes and bit-count fields) and, at the
// chosen entry's offset, a 40-byte bitmap header with the height doubled,
// the colour table (up to 8 bits), the colour rows (1, 4, 8, 24 or 32
// bits, bottom-up) and the 1-bit mask rows.  The entry whose size matches
// the one asked for is chosen, else the first.  PNG images, other formats
// and anything that does not fit the file are refused (NULL).  A `.bmp`
// file (`IMAGE_BITMAP`) is read at its own size: the file header, the
// bitmap header, the colour table and uncompressed rows of 1 to 32 bits.
//
// Shared images (`hInst` NULL, a numeric name): the bitmap `OBM_CLOSE`
// (16 x 16), the icon `IDI_APPLICATION` and the cursor `IDC_ARROW`
// (32 x 32).  With `LR_SHARED` every load gives the same handle while it
// lives; the handle goes like any other when it is destroyed or deleted.
//
// Thread safety: any thread.
//
//   HICON icon = static_cast<HICON>(LoadImageW(nullptr, u"/tmp/a.ico", IMAGE_ICON, 0, 0,
//                                              LR_LOADFROMFILE));
//   ICONINFO info;
//   GetIconInfo(icon, &info);        // the caller deletes both bitmaps
//   DestroyIcon(icon);

#include <wingdi_object.h>

#include <winuser_types.h>

#include <winbase_types.h>

#include <cstddef>

inline constexpr UINT IMAGE_BITMAP = 0;
inline constexpr UINT IMAGE_ICON   = 1;
inline constexpr UINT IMAGE_CURSOR = 2;

inline constexpr UINT LR_DEFAULTCOLOR    = 0x0000;
inline constexpr UINT LR_LOADFROMFILE    = 0x0010;
inline constexpr UINT LR_LOADTRANSPARENT = 0x0020;
inline constexpr UINT LR_DEFAULTSIZE     = 0x0040;
inline constexpr UINT LR_SHARED          = 0x8000;

inline constexpr WORD OBM_CLOSE       = 32754;
inline constexpr WORD IDI_APPLICATION_ID = 32512;

struct ICONINFO {
    BOOL    fIcon;
    DWORD   xHotspot;
    DWORD   yHotspot;
    HBITMAP hbmMask;
    HBITMAP hbmColor;
};

// Loads an image (see above): an `HBITMAP`, `HICON` or `HCURSOR` as a
// `HANDLE`, or NULL.
HANDLE LoadImageW(HINSTANCE hInst, LPCWSTR name, UINT type, int cx, int cy, UINT fuLoad);

// Fills `piconinfo` with the icon's kind, hot spot and new copies of its
// 1-bit mask and 32-bit colour bitmaps (the caller deletes them); a
// monochrome icon has no colour bitmap (NULL) and its mask is twice the
// icon's height.  FALSE
// for an unknown icon or a null `piconinfo`.
BOOL GetIconInfo(HICON hIcon, ICONINFO *piconinfo);

// An icon (or, with `fIcon` FALSE, a cursor with the hot spot given) made
// from copies of `piconinfo`'s bitmaps, which stay the caller's.  With a
// colour bitmap the icon has its size, and the mask must be as wide and at
// least as high (its top rows are taken).  Without one the icon is
// monochrome: the mask holds the AND rows above the XOR rows, so its
// height must be even, and `GetIconInfo` gives no colour bitmap for it.
// NULL for a null `piconinfo`, a mask that is not a live bitmap, a colour
// handle that is not one, or sizes that do not fit.
HICON CreateIconIndirect(ICONINFO *piconinfo);

// Destroys an icon or a cursor; FALSE for an unknown handle.
BOOL DestroyIcon(HICON hIcon);
BOOL DestroyCursor(HCURSOR hCursor);

namespace wingdi {

struct IconTestHook {
    // The number of live icons and cursors.
    static int liveCount();

    // An icon (or cursor) read from `size` bytes in the file format, as
    // `LoadImageW` reads a file at the default size; NULL when refused.
    static HICON loadFromBytes(const BYTE *bytes, std::size_t size, bool cursor);

    // A bitmap read from `size` bytes of a `.bmp` file, as `LoadImageW`
    // reads one with `IMAGE_BITMAP`; NULL when refused.
    static HBITMAP loadBitmapFromBytes(const BYTE *bytes, std::size_t size);
};

}  // namespace wingdi

#endif
