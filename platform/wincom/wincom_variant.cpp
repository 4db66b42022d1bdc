/*
 * Clears, copies and compares automation values. The tag alone tells which union member is live,
 * so `isDeclaredTag` screens it before a clear or a copy touches the value. `VariantClear` and
 * `wincom::destroySafeArray` call each other when arrays and VARIANTs are nested. `VariantCopy`
 * empties its destination through `VariantClear` before it takes over the source's value.
 */
#include <wincom_variant.h>

#include <wincom_safearraytype.h>
#include <wincom_unknown.h>

#include <cstdint>
#include <cstring>

namespace {

bool isDeclaredBase(VARTYPE vt)
{
    switch (vt) {
      case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_R4:
      case VT_R8: case VT_CY: case VT_DATE: case VT_BSTR: case VT_DISPATCH:
      case VT_ERROR: case VT_BOOL: case VT_UNKNOWN: case VT_I1: case VT_UI1:
      case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8: case VT_INT:
      case VT_UINT:
        return true;
      default:
        return false;
    }
}

// A plain declared type, an array of one, or a reference to one (a
// reference may also be to a VARIANT or a narrow string); nothing is an
// array of or a reference to VT_EMPTY or VT_NULL.
bool isDeclaredTag(VARTYPE vt)
{
    const VARTYPE base = vt & VT_TYPEMASK;
    if ((vt & (VT_BYREF | VT_ARRAY)) && (base == VT_EMPTY || base == VT_NULL)) {
        return false;
    }
    // VT_BYREF | VT_I4 (0x4003) leaves no bits beyond flag and base and passes; with VT_ARRAY
    // added (0x6003) it is refused.
    if (vt & VT_BYREF) {
        return !(vt & VT_ARRAY) && (vt & ~(VT_BYREF | VT_TYPEMASK)) == 0
               && (isDeclaredBase(base) || base == VT_VARIANT || base == VT_LPSTR);
    }
    if (vt & VT_ARRAY) {
        return (vt & ~(VT_ARRAY | VT_TYPEMASK)) == 0
               && (isDeclaredBase(base) || base == VT_VARIANT);
    }
    // Tests `vt` and not `base`, so a stray bit outside the mask is refused: 0x1003 has base 3 but
    // is not VT_I4.
    return isDeclaredBase(vt);
}

WCHAR foldAscii(WCHAR c)
{
    return c >= u'A' && c <= u'Z' ? WCHAR(c - u'A' + u'a') : c;
}

HRESULT order(int difference)
{
    return difference < 0 ? VARCMP_LT : difference > 0 ? VARCMP_GT : VARCMP_EQ;
}

}  // close unnamed namespace

void VariantInit(VARIANT *pvarg)
{
    // Clears the reserved words and the whole union too. Whatever the value owned is not freed, so
    // a live value must go through `VariantClear`.
    std::memset(static_cast<void *>(pvarg), 0, sizeof *pvarg);
    pvarg->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT *pvarg)
{
    if (!pvarg) {
        return E_INVALIDARG;
    }
    // Checked before anything is freed, so an undeclared tag leaves the value as it was.
    if (!isDeclaredTag(pvarg->vt)) {
        return DISP_E_BADVARTYPE;
    }
    if (pvarg->vt & VT_BYREF) {
        // A reference owns nothing.
    }
    else if (pvarg->vt & VT_ARRAY) {
        if (pvarg->parray) {
            wincom::destroySafeArray(pvarg->parray);
        }
    }
    else if (pvarg->vt == VT_BSTR) {
        SysFreeString(pvarg->bstrVal);
    }
    else if ((pvarg->vt == VT_UNKNOWN || pvarg->vt == VT_DISPATCH) && pvarg->punkVal) {
        pvarg->punkVal->Release();
    }
    VariantInit(pvarg);
    return S_OK;
}

namespace wincom {

HRESULT destroySafeArray(SAFEARRAY *psa)
{
    if (!psa) {
        return E_INVALIDARG;
    }
    // Refused before any element is touched, so a locked array stays whole.
    if (psa->cLocks) {
        return DISP_E_ARRAYISLOCKED;
    }
    // An array without data counts as 0 elements, so the loops below never index a null pointer.
    const std::uint64_t count = psa->pvData ? SafeArrayBlock::totalElements(psa)
                                            : 0;
    if (psa->fFeatures & FADF_VARIANT) {
        VARIANT *elements = static_cast<VARIANT *>(psa->pvData);
        for (std::uint64_t i = 0; i < count; ++i) {
            // An element may itself hold an array, which brings the call back here one level down.
            VariantClear(&elements[i]);
        }
    }
    else if (psa->fFeatures & FADF_BSTR) {
        BSTR *elements = static_cast<BSTR *>(psa->pvData);
        for (std::uint64_t i = 0; i < count; ++i) {
            SysFreeString(elements[i]);
        }
    }
    else if (psa->fFeatures & FADF_UNKNOWN) {
        IUnknown **elements = static_cast<IUnknown **>(psa->pvData);
        for (std::uint64_t i = 0; i < count; ++i) {
            if (elements[i]) {
                elements[i]->Release();
            }
        }
    }
    // Comes last, because the loops above still read the elements and the descriptor.
    SafeArrayBlock::release(psa);
    return S_OK;
}

}  // close namespace wincom

HRESULT VariantCopy(VARIANT *pvargDest, const VARIANT *pvargSrc)
{
    if (!pvargDest || !pvargSrc) {
        return E_INVALIDARG;
    }
    // Must precede the clear, which would free the very string or reference to be copied.
    if (pvargDest == pvargSrc) {
        return S_OK;
    }
    if (!isDeclaredTag(pvargSrc->vt) || (pvargSrc->vt & VT_ARRAY)) {
        return DISP_E_BADVARTYPE;
    }
    HRESULT hr = VariantClear(pvargDest);
    if (FAILED(hr)) {
        return hr;
    }
    if (pvargSrc->vt == VT_BSTR && pvargSrc->bstrVal) {
        // Copies by stored length, so null units inside the string survive. The destination is
        // already VT_EMPTY if this fails.
        BSTR copy = SysAllocStringLen(pvargSrc->bstrVal, SysStringLen(pvargSrc->bstrVal));
        if (!copy) {
            return E_OUTOFMEMORY;
        }
        *pvargDest         = *pvargSrc;
        // The assignment above copied the source's pointer; without this line both values would
        // free one string.
        pvargDest->bstrVal = copy;
        return S_OK;
    }
    *pvargDest = *pvargSrc;
    // The tag is compared whole, so a VT_BYREF value takes no reference, just as `VariantClear`
    // releases none.
    if ((pvargSrc->vt == VT_UNKNOWN || pvargSrc->vt == VT_DISPATCH) && pvargSrc->punkVal) {
        pvargSrc->punkVal->AddRef();
    }
    return S_OK;
}

HRESULT VarBstrCmp(BSTR bstrLeft, BSTR bstrRight, LCID, ULONG dwFlags)
{
    if (dwFlags != 0) {
        return E_INVALIDARG;
    }
    // A null string has length 0, so it compares as empty and is never indexed.
    const UINT leftLength  = SysStringLen(bstrLeft);
    const UINT rightLength = SysStringLen(bstrRight);
    const UINT common      = leftLength < rightLength ? leftLength : rightLength;
    for (UINT i = 0; i < common; ++i) {
        const WCHAR l = foldAscii(bstrLeft[i]);
        const WCHAR r = foldAscii(bstrRight[i]);
        if (l != r) {
            return order(int(l) - int(r));
        }
    }
    // A prefix sorts first whatever its case: "AB" against "abc" gives VARCMP_LT.
    if (leftLength != rightLength) {
        return order(leftLength < rightLength ? -1 : 1);
    }
    // Equal without case: the units decide, lower case first.
    for (UINT i = 0; i < common; ++i) {
        if (bstrLeft[i] != bstrRight[i]) {
            // Right minus left, because lower-case ASCII letters have the larger units: "b"
            // against "B" gives 66 - 98 = -32, so VARCMP_LT.
            return order(int(bstrRight[i]) - int(bstrLeft[i]));
        }
    }
    return VARCMP_EQ;
}

// The range test is negated as a whole because every comparison with a NaN is false, which sends
// it to the overflow result. The upper bound is exclusive: 2958465.75 passes, 2958466.0 does not.
HRESULT VarDateFromR8(double dblIn, DATE *pdateOut)
{
    // 100-01-01 .. 9999-12-31 23:59:59.
    if (!(dblIn >= -657434.0 && dblIn < 2958466.0)) {
        return DISP_E_OVERFLOW;
    }
    *pdateOut = dblIn;
    return S_OK;
}
