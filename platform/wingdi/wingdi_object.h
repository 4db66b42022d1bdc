#ifndef INCLUDED_WINGDI_OBJECT
#define INCLUDED_WINGDI_OBJECT

// GDI objects other than device contexts: the stock objects, and the type
// query and deletion every object shares.
//
// Stock objects are fixed handles that never go: `DeleteObject` of one is
// TRUE and changes nothing.  `GetObjectType` knows every live object of the
// layer, device contexts included (a memory DC is `OBJ_MEMDC`, any other DC
// `OBJ_DC`); a handle that names nothing (never made, or deleted) gives 0.
//
// Thread safety: any thread; one object is used by one thread at a time.
//
//   WNDCLASSW wc = {};
//   wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
//   GetObjectType(GetStockObject(NULL_BRUSH));          // OBJ_BRUSH

#include <winuser_types.h>

#include <winbase_types.h>

typedef void *HGDIOBJ;

inline constexpr int WHITE_BRUSH = 0;
inline constexpr int BLACK_BRUSH = 4;
inline constexpr int NULL_BRUSH  = 5;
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

// The stock object `i` (WHITE_BRUSH, BLACK_BRUSH, NULL_BRUSH, SYSTEM_FONT);
// NULL for another index.
HGDIOBJ GetStockObject(int i);

// The type (`OBJ_...`) of a live object or DC; 0 for anything else.
DWORD GetObjectType(HGDIOBJ h);

#endif
