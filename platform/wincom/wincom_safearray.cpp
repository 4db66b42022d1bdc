/*
 * Creates one-dimensional safe arrays, answers for their bounds and computes element addresses.
 * `SafeArrayCreateVector` writes the bounds, element size and feature flags into the descriptor,
 * and the other calls work from those fields alone. Destruction is passed on to
 * `wincom::destroySafeArray`. The readers accept any number of dimensions, though only vectors are
 * made here.
 */
#include <wincom_safearray.h>

#include <cstddef>
#include <cstdint>

namespace {

// The size of one element of type `vt`, or 0 for a type not supported.
ULONG elementSize(VARTYPE vt)
{
    switch (vt) {
      case VT_I1: case VT_UI1:
        return 1;
      case VT_I2: case VT_UI2: case VT_BOOL:
        return 2;
      case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR:
        return 4;
      case VT_R8: case VT_DATE: case VT_CY: case VT_I8: case VT_UI8:
        return 8;
      case VT_BSTR: case VT_UNKNOWN: case VT_DISPATCH:
        return sizeof(void *);
      case VT_VARIANT:
        return sizeof(VARIANT);
      default:
        return 0;
    }
}

USHORT features(VARTYPE vt)
{
    switch (vt) {
      case VT_VARIANT:
        return FADF_VARIANT;
      case VT_BSTR:
        return FADF_BSTR;
      // Both kinds of element are interface pointers released through IUnknown, so they share one
      // flag.
      case VT_UNKNOWN: case VT_DISPATCH:
        return FADF_UNKNOWN;
      default:
        return 0;
    }
}

}  // close unnamed namespace

// All refusals come before the allocation, so no failure path has a block to free. A count of 0 is
// valid with any lower bound, as there is no last index to check.
SAFEARRAY *SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements)
{
    const ULONG size = elementSize(vt);
    if (!size) {
        return nullptr;
    }
    // The last index, lLbound + cElements - 1, must be a LONG.
    if (cElements > 0
        && std::int64_t(lLbound) + std::int64_t(cElements) - 1 > INT32_MAX) {
        return nullptr;
    }
    // Computed in 64 bits: 0x10000000 elements of 24 bytes make 6 GiB, which would wrap in a
    // ULONG.
    const std::uint64_t bytes = std::uint64_t(size) * cElements;
    if (bytes > (std::uint64_t(1) << 40)) {
        return nullptr;
    }
    SAFEARRAY *psa = wincom::SafeArrayBlock::allocate(std::size_t(bytes));
    if (!psa) {
        return nullptr;
    }
    psa->cDims                  = 1;
    psa->fFeatures              = features(vt);
    psa->cbElements             = size;
    psa->cLocks                 = 0;
    psa->rgsabound[0].cElements = cElements;
    psa->rgsabound[0].lLbound   = lLbound;
    // The block's zero bytes are already empty VARIANTs (VT_EMPTY is 0) and
    // null strings and references.
    return psa;
}

HRESULT SafeArrayDestroy(SAFEARRAY *psa)
{
    return wincom::destroySafeArray(psa);
}

UINT SafeArrayGetDim(SAFEARRAY *psa)
{
    return psa ? psa->cDims : 0;
}

HRESULT SafeArrayGetLBound(SAFEARRAY *psa, UINT nDim, LONG *plLbound)
{
    if (!psa || !plLbound) {
        return E_INVALIDARG;
    }
    // Dimensions count from 1. With two of them, dimension 1 reads `rgsabound[1]` and dimension 2
    // reads `rgsabound[0]`.
    if (nDim < 1 || nDim > psa->cDims) {
        return DISP_E_BADINDEX;
    }
    // The platform keeps the bounds last dimension first.
    *plLbound = psa->rgsabound[psa->cDims - nDim].lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY *psa, UINT nDim, LONG *plUbound)
{
    if (!psa || !plUbound) {
        return E_INVALIDARG;
    }
    if (nDim < 1 || nDim > psa->cDims) {
        return DISP_E_BADINDEX;
    }
    // A lower bound of 1 with 3 elements gives 3; a lower bound of 0 with none gives -1.
    const SAFEARRAYBOUND &bound = psa->rgsabound[psa->cDims - nDim];
    *plUbound = LONG(std::int64_t(bound.lLbound) + std::int64_t(bound.cElements) - 1);
    return S_OK;
}

// `*ppvData` is written only on success; an index out of range in any dimension leaves it as it
// was.
HRESULT SafeArrayPtrOfIndex(SAFEARRAY *psa, LONG *rgIndices, void **ppvData)
{
    if (!psa || !rgIndices || !ppvData || !psa->pvData || !psa->cDims) {
        return E_INVALIDARG;
    }
    // Row-major over the dimensions as the platform stores them: the first
    // index varies fastest.
    std::uint64_t offset = 0;
    // The number of elements one step in the current dimension skips. For zero-based dimensions of
    // 3 and 4 elements, indexes {2, 1} give 2 * 1 + 1 * 3 = 5.
    std::uint64_t stride = 1;
    for (UINT d = 1; d <= psa->cDims; ++d) {
        const SAFEARRAYBOUND &bound    = psa->rgsabound[psa->cDims - d];
        // The subtraction is done in 64 bits because INT32_MIN less a lower bound of 1 does not
        // fit in a LONG.
        const std::int64_t    relative = std::int64_t(rgIndices[d - 1]) - bound.lLbound;
        // A dimension with no elements refuses every index here.
        if (relative < 0 || relative >= std::int64_t(bound.cElements)) {
            return DISP_E_BADINDEX;
        }
        offset += std::uint64_t(relative) * stride;
        stride *= bound.cElements;
    }
    *ppvData = static_cast<char *>(psa->pvData) + offset * psa->cbElements;
    return S_OK;
}
