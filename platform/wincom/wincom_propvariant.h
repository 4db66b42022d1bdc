#ifndef INCLUDED_WINCOM_PROPVARIANT
#define INCLUDED_WINCOM_PROPVARIANT

// Property values, the keys that name them and the store that holds them:
// what the shell's objects (links, windows) expose as their properties.
// Strings in a value are task-allocated (`CoTaskMemAlloc`); `PropVariantClear`
// frees what the value owns and leaves it empty.
//
// Thread safety: the functions may be called from any thread; a value is
// used by one thread at a time.
//
//   PROPVARIANT value;
//   PropVariantInit(&value);
//   value.vt = VT_LPWSTR;
//   SHStrDupW(u"title", &value.pwszVal);
//   store->SetValue(key, value);
//   PropVariantClear(&value);

#include <wincom_taskmem.h>
#include <wincom_unknown.h>
#include <wincom_variant.h>

// Types only a property value carries (VARENUM holds the shared ones,
// VT_LPSTR among them).
inline constexpr VARTYPE VT_LPWSTR = 31;
inline constexpr VARTYPE VT_CLSID  = 72;

struct PROPVARIANT {
    VARTYPE vt;
    WORD    wReserved1;
    WORD    wReserved2;
    WORD    wReserved3;
    union {
        CHAR         cVal;
        BYTE         bVal;
        short        iVal;
        WORD         uiVal;
        LONG         lVal;
        ULONG        ulVal;
        INT          intVal;
        UINT         uintVal;
        LONGLONG     hVal;
        ULONGLONG    uhVal;
        float        fltVal;
        double       dblVal;
        VARIANT_BOOL boolVal;
        HRESULT      scode;
        DATE         date;
        CLSID       *puuid;
        BSTR         bstrVal;
        IUnknown    *punkVal;
        LPSTR        pszVal;
        LPWSTR       pwszVal;
    };
};

typedef const PROPVARIANT &REFPROPVARIANT;

// An empty value (VT_EMPTY, all bytes zero).
void PropVariantInit(PROPVARIANT *pvar);

// Frees what `pvar` owns (its strings, identifier or string of characters;
// releases its object) and leaves it empty: S_OK; E_INVALIDARG for NULL;
// DISP_E_BADVARTYPE for a type this layer does not know, the value left
// as it was.
HRESULT PropVariantClear(PROPVARIANT *pvar);

// `pvar` becomes a VT_LPWSTR value holding a task-allocated copy of `psz`:
// S_OK, or SHStrDupW's failure with `pvar` empty.
HRESULT InitPropVariantFromString(LPCWSTR psz, PROPVARIANT *pvar);

// A property's name: the set it belongs to and its number in the set.
struct PROPERTYKEY {
    GUID  fmtid;
    DWORD pid;
};

typedef const PROPERTYKEY &REFPROPERTYKEY;

inline bool operator==(const PROPERTYKEY &a, const PROPERTYKEY &b)
{
    return IsEqualGUID(a.fmtid, b.fmtid) && a.pid == b.pid;
}

// {D4B06F30-8C53-4A1E-9F27-6BAE3C8D5F02} (chosen by this layer)
inline constexpr IID IID_IPropertyStore = {
    0xD4B06F30, 0x8C53, 0x4A1E, {0x9F, 0x27, 0x6B, 0xAE, 0x3C, 0x8D, 0x5F, 0x02}};

// The properties of one object.  `GetValue` of a key the store lacks gives
// an empty value and S_OK; `SetValue` takes a copy; `Commit` makes what was
// set last.
struct IPropertyStore : IUnknown {
    virtual HRESULT GetCount(DWORD *cProps)                             = 0;  // 3
    virtual HRESULT GetAt(DWORD iProp, PROPERTYKEY *pkey)               = 0;  // 4
    virtual HRESULT GetValue(REFPROPERTYKEY key, PROPVARIANT *pv)       = 0;  // 5
    virtual HRESULT SetValue(REFPROPERTYKEY key, REFPROPVARIANT propvar) = 0;  // 6
    virtual HRESULT Commit()                                            = 0;  // 7

  protected:
    ~IPropertyStore() = default;
};

inline const IID &comInterfaceId(const IPropertyStore *) { return IID_IPropertyStore; }

// {F29F85E0-4FF9-1068-AB91-08002B27B3D9}, property 2: an item's title.
inline constexpr PROPERTYKEY PKEY_Title = {
    {0xF29F85E0, 0x4FF9, 0x1068, {0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9}}, 2};

// Overwrites `dest` (its old content is not freed) with a copy of `src`,
// duplicating the strings and
// identifier it owns and adding a reference to its object: S_OK;
// E_OUTOFMEMORY with `dest` empty; DISP_E_BADVARTYPE for an unknown type.
HRESULT PropVariantCopy(PROPVARIANT *dest, const PROPVARIANT *src);

#endif
