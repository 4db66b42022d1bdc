#ifndef INCLUDED_WINCOM_VARIANT
#define INCLUDED_WINCOM_VARIANT

// The OLE Automation `VARIANT`: a type tag and a union of the values it may
// carry.  Only the tags and members that our code reads or writes are
// declared; the layout is the natural 64-bit one: 8 bytes of tag and
// reserved words, then a 16-byte union (its widest member is the record
// pair), 24 bytes in all.  Plug-in libraries compiled against this header
// exchange VARIANTs with the program in that form.
//
// A tag may carry `VT_ARRAY` (the value is a `SAFEARRAY *` of elements of
// the base type, wincom_safearray.h) or `VT_BYREF` (the value points at one
// value of the base type, owned by someone else).
//
// `DATE` is the automation date: days since 1899-12-30 in the whole part,
// the time of day as the fraction's absolute value.
//
// Thread safety: a value is owned by one thread at a time.
//
//   VARIANT v;
//   VariantInit(&v);            // VT_EMPTY
//   v.vt   = VT_DATE;
//   v.date = 2.5;               // 1900-01-01 12:00

#include <wincom_bstr.h>

#include <winbase_types.h>

struct IUnknown;
struct tagSAFEARRAY;

typedef unsigned short VARTYPE;
typedef short          VARIANT_BOOL;
typedef double         DATE;

const VARIANT_BOOL VARIANT_TRUE  = -1;
const VARIANT_BOOL VARIANT_FALSE = 0;

enum VARENUM : VARTYPE {
    VT_EMPTY    = 0,
    VT_NULL     = 1,
    VT_I2       = 2,
    VT_I4       = 3,
    VT_R4       = 4,
    VT_R8       = 5,
    VT_DATE     = 7,
    VT_BSTR     = 8,
    VT_DISPATCH = 9,
    VT_ERROR    = 10,
    VT_BOOL     = 11,
    VT_UNKNOWN  = 13,
    VT_I1       = 16,
    VT_UI1      = 17,
    VT_UI2      = 18,
    VT_UI4      = 19,
    VT_I8       = 20,
    VT_UI8      = 21,
    VT_INT      = 22,
    VT_UINT     = 23,
    VT_CY       = 6,
    VT_VARIANT  = 12,
    VT_LPSTR    = 30,
    VT_ARRAY    = 0x2000,
    VT_BYREF    = 0x4000,
    VT_TYPEMASK = 0x0FFF
};

// The currency type: a 64-bit integer of ten-thousandths.
union CY {
    LONGLONG int64;
};

struct VARIANT {
    VARTYPE vt;
    WORD    wReserved1;
    WORD    wReserved2;
    WORD    wReserved3;
    union {
        LONGLONG     llVal;
        LONG         lVal;
        BYTE         bVal;
        short        iVal;
        float        fltVal;
        double       dblVal;
        VARIANT_BOOL boolVal;
        HRESULT      scode;
        DATE         date;
        BSTR         bstrVal;
        IUnknown    *punkVal;
        char         cVal;
        WORD         uiVal;
        ULONG        ulVal;
        ULONGLONG    ullVal;
        INT          intVal;
        UINT         uintVal;
        CY           cyVal;
        tagSAFEARRAY *parray;
        // By-reference members (`VT_BYREF` with the base type).
        PVOID         byref;
        LONG         *plVal;
        short        *piVal;
        double       *pdblVal;
        DATE         *pdate;
        BSTR         *pbstrVal;
        VARIANT_BOOL *pboolVal;
        struct VARIANT *pvarVal;
        char         *pcVal;  // also the narrow string of VT_BYREF | VT_LPSTR
        // The widest member, which gives the union its 16 bytes.
        struct {
            PVOID pvRecord;
            PVOID pRecInfo;
        } record;
    };
};

typedef VARIANT *LPVARIANT;

// Makes `pvarg` empty (`VT_EMPTY`) without reading what it held.
void VariantInit(VARIANT *pvarg);

inline constexpr HRESULT DISP_E_BADVARTYPE = HRESULT(0x80020008u);

// Frees what `pvarg` owns (a `VT_BSTR`'s string; a `VT_UNKNOWN` or
// `VT_DISPATCH` reference is released; a `VT_ARRAY` tag's array is
// destroyed with its elements; a `VT_BYREF` tag owns nothing) and leaves it
// `VT_EMPTY`.  A tag that is not declared here: `DISP_E_BADVARTYPE`,
// nothing changed.
HRESULT VariantClear(VARIANT *pvarg);

namespace wincom {

// Destroys `psa` and what its elements own, as `SafeArrayDestroy` promises
// (wincom_safearray.h).  It stands here, beside `VariantClear`, because
// the two clear each other: a VARIANT may hold an array whose elements
// are VARIANTs.
HRESULT destroySafeArray(tagSAFEARRAY *psa);

}  // close namespace wincom

// Clears `pvargDest`, then makes it a copy of `pvargSrc`: a `VT_BSTR` gets
// its own string, a `VT_UNKNOWN` or `VT_DISPATCH` one more reference; an
// array is not copied (`DISP_E_BADVARTYPE`).
// `E_OUTOFMEMORY` when the string cannot be allocated and
// `DISP_E_BADVARTYPE` for an undeclared source tag; on failure the
// destination is left `VT_EMPTY`.  Copying a value onto itself does nothing.
HRESULT VariantCopy(VARIANT *pvargDest, const VARIANT *pvargSrc);

typedef DWORD LCID;
inline constexpr LCID LOCALE_USER_DEFAULT = 0x0400;

inline constexpr HRESULT VARCMP_LT   = 0;
inline constexpr HRESULT VARCMP_EQ   = 1;
inline constexpr HRESULT VARCMP_GT   = 2;
inline constexpr HRESULT VARCMP_NULL = 3;

// Compares two strings in dictionary order: letters compare first without
// case (ASCII letters only), and only strings that are equal that way are
// ordered by their UTF-16 units, so "a" < "B" < "b" and strings that differ
// only in case are not equal.  A null string equals the empty one.  The
// locale is not looked at (one order on this platform); `dwFlags` must be
// 0, else `E_INVALIDARG`.
HRESULT VarBstrCmp(BSTR bstrLeft, BSTR bstrRight, LCID lcid, ULONG dwFlags);

inline constexpr HRESULT DISP_E_OVERFLOW = HRESULT(0x8002000Au);

// The automation date of the double `dblIn` into `*pdateOut`: the same
// value, when it lies in the automation date range (-657434.0 ..
// 2958465.99999999, 100-01-01 .. 9999-12-31); `DISP_E_OVERFLOW` otherwise
// (a NaN included), `*pdateOut` untouched.
HRESULT VarDateFromR8(double dblIn, DATE *pdateOut);

#endif
