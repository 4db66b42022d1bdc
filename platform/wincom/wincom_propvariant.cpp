/*
 * Initialises, clears and copies property values according to the type tag in `vt`. Both clearing
 * and copying first refuse tags outside `isKnown`, because the tag alone decides which union
 * member is live and how it is owned. A value owns its strings, its identifier and one reference
 * to its object, so each kind freed in `PropVariantClear` has a matching duplication in
 * `PropVariantCopy`. A new owning type has to be added to `isKnown` and to both switches.
 */
#include <wincom_propvariant.h>

#include <wincom_bstr.h>

#include <cstring>

namespace {

// The types whose value is held in place, with nothing to free.
bool isPlain(VARTYPE vt)
{
    switch (vt) {
      case VT_EMPTY: case VT_NULL: case VT_I1: case VT_UI1: case VT_I2:
      case VT_UI2: case VT_I4: case VT_UI4: case VT_INT: case VT_UINT:
      case VT_I8: case VT_UI8: case VT_R4: case VT_R8: case VT_BOOL:
      case VT_ERROR: case VT_DATE:
        return true;
      default:
        return false;
    }
}

bool isKnown(VARTYPE vt)
{
    return isPlain(vt) || vt == VT_LPSTR || vt == VT_LPWSTR || vt == VT_CLSID
        || vt == VT_BSTR || vt == VT_UNKNOWN;
}

// A task-allocated copy of `size` bytes, or NULL.
void *duplicate(const void *from, SIZE_T size)
{
    void *copy = CoTaskMemAlloc(size);
    if (copy) {
        std::memcpy(copy, from, size);
    }
    return copy;
}

}  // close unnamed namespace

void PropVariantInit(PROPVARIANT *pvar)
{
    std::memset(pvar, 0, sizeof(PROPVARIANT));
}

HRESULT PropVariantClear(PROPVARIANT *pvar)
{
    if (!pvar) {
        return E_INVALIDARG;
    }
    // Checked before anything is freed, so a refused value keeps its tag and its content.
    if (!isKnown(pvar->vt)) {
        return DISP_E_BADVARTYPE;
    }
    switch (pvar->vt) {
      case VT_LPSTR:  CoTaskMemFree(pvar->pszVal);  break;
      case VT_LPWSTR: CoTaskMemFree(pvar->pwszVal); break;
      case VT_CLSID:  CoTaskMemFree(pvar->puuid);   break;
      case VT_BSTR:   SysFreeString(pvar->bstrVal); break;
      case VT_UNKNOWN:
        if (pvar->punkVal) {
            pvar->punkVal->Release();
        }
        break;
      default:
        break;
    }
    // Zeroing the whole value also drops the stale pointer, so a second clear finds VT_EMPTY and
    // frees nothing.
    PropVariantInit(pvar);
    return S_OK;
}

HRESULT InitPropVariantFromString(LPCWSTR psz, PROPVARIANT *pvar)
{
    if (!pvar) {
        return E_INVALIDARG;
    }
    // Old content is overwritten without being freed, which lets the caller pass uninitialised
    // storage.
    PropVariantInit(pvar);
    LPWSTR copy = nullptr;
    const HRESULT result = SHStrDupW(psz, &copy);
    if (result == S_OK) {
        pvar->vt      = VT_LPWSTR;
        pvar->pwszVal = copy;
    }
    return result;
}

HRESULT PropVariantCopy(PROPVARIANT *dest, const PROPVARIANT *src)
{
    if (!dest || !src) {
        return E_INVALIDARG;
    }
    if (!isKnown(src->vt)) {
        return DISP_E_BADVARTYPE;
    }
    // The bitwise copy completes the plain types and keeps null pointers null; the switch replaces
    // the pointers that need a duplicate of their own.
    PROPVARIANT copy = *src;
    bool ok = true;
    switch (src->vt) {
      case VT_LPSTR:
        if (src->pszVal) {
            // The extra byte is the terminator: "abc" copies 4 bytes.
            copy.pszVal = static_cast<LPSTR>(
                duplicate(src->pszVal, std::strlen(src->pszVal) + 1));
            ok = copy.pszVal != nullptr;
        }
        break;
      case VT_LPWSTR:
        if (src->pwszVal) {
            ok = SHStrDupW(src->pwszVal, &copy.pwszVal) == S_OK;
        }
        break;
      case VT_CLSID:
        if (src->puuid) {
            copy.puuid = static_cast<CLSID *>(duplicate(src->puuid, sizeof(CLSID)));
            ok = copy.puuid != nullptr;
        }
        break;
      case VT_BSTR:
        if (src->bstrVal) {
            // The length comes from the string itself, so embedded null characters are copied too.
            copy.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
            ok = copy.bstrVal != nullptr;
        }
        break;
      case VT_UNKNOWN:
        if (src->punkVal) {
            src->punkVal->AddRef();
        }
        break;
      default:
        break;
    }
    // Each case makes at most one allocation, so a failure leaves nothing to free.
    if (!ok) {
        PropVariantInit(dest);
        return E_OUTOFMEMORY;
    }
    *dest = copy;
    return S_OK;
}
