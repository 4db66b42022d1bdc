#ifndef INCLUDED_WINCOM_GUIDSTRING
#define INCLUDED_WINCOM_GUIDSTRING

// Identifiers in their registry text form: 32 hexadecimal digits in groups
// of 8, 4, 4, 4 and 12, joined by hyphens and enclosed in braces, e.g.
// "{2d3468c1-36a7-43b6-ac24-d3f02fd9607a}".  Digits of either case are read;
// the text written uses capitals.
//
// Thread safety: every function may be called from any thread.
//
//   CLSID clsid;
//   if (CLSIDFromString(u"{2d3468c1-36a7-43b6-ac24-d3f02fd9607a}", &clsid) == S_OK)
//       ...

#include <wincom_unknown.h>

typedef WCHAR       OLECHAR;
typedef const WCHAR *LPCOLESTR;

inline constexpr HRESULT CO_E_CLASSSTRING = HRESULT(0x800401F3u);
inline constexpr HRESULT CO_E_IIDSTRING   = HRESULT(0x800401F4u);

// Reads a class identifier: S_OK; CO_E_CLASSSTRING for a text that is not
// in the registry form (the output is then zero); E_INVALIDARG for a NULL
// output.  A NULL text gives the zero identifier and S_OK.
HRESULT CLSIDFromString(LPCOLESTR lpsz, CLSID *pclsid);

// Reads an interface identifier: as `CLSIDFromString`, with CO_E_IIDSTRING
// for a text not in the registry form.
HRESULT IIDFromString(LPCOLESTR lpsz, IID *lpiid);

// Writes `guid`'s registry form and its terminator into `lpsz`: the number
// of characters written with the terminator (39), or 0 when `cchMax` is
// smaller than that.
int StringFromGUID2(REFGUID rguid, WCHAR *lpsz, int cchMax);

// A new random identifier (version 4, variant 1): S_OK; E_INVALIDARG for a
// NULL output.
HRESULT CoCreateGuid(GUID *pguid);

#endif
