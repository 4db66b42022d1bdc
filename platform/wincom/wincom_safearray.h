#ifndef INCLUDED_WINCOM_SAFEARRAY
#define INCLUDED_WINCOM_SAFEARRAY

// The OLE Automation `SAFEARRAY`: a block of equally sized elements with
// per-dimension bounds, and the calls that make, read and destroy
// one-dimensional arrays ("vectors").  A vector of `VT_VARIANT`, `VT_BSTR`
// or `VT_UNKNOWN` elements owns what its elements hold: destroying it
// clears every VARIANT, frees every string and releases every reference.
//
// The descriptor is the platform's (wincom_safearraytype.h); `fFeatures`
// tells the element kind (`FADF_VARIANT`, `FADF_BSTR`, `FADF_UNKNOWN`).
//
// Thread safety: any thread; an array is owned by one thread at a time.
//
//   SAFEARRAY *values = SafeArrayCreateVector(VT_VARIANT, 0, 3);
//   VARIANT   *first  = nullptr;
//   LONG       index  = 0;
//   SafeArrayPtrOfIndex(values, &index, reinterpret_cast<void **>(&first));
//   SafeArrayDestroy(values);

#include <wincom_safearraytype.h>
#include <wincom_variant.h>

#include <winbase_types.h>

inline constexpr HRESULT DISP_E_BADINDEX = HRESULT(0x8002000Bu);

// A new vector of `cElements` elements of type `vt`, the first at index
// `lLbound`, every element zero (an empty VARIANT, a null string).  Types:
// VT_VARIANT, VT_BSTR, VT_UNKNOWN, VT_DISPATCH, VT_I1, VT_UI1, VT_I2,
// VT_UI2, VT_BOOL, VT_I4, VT_UI4, VT_INT, VT_UINT, VT_R4, VT_R8, VT_DATE,
// VT_CY, VT_I8, VT_UI8, VT_ERROR.  Null for another type, when the last
// index would not fit in a LONG, or when memory runs out.
SAFEARRAY *SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);

// Destroys `psa` and what its elements own.  `E_INVALIDARG` for a null
// array; `DISP_E_ARRAYISLOCKED` while it is locked.
HRESULT SafeArrayDestroy(SAFEARRAY *psa);

// The number of dimensions; 0 for a null array.
UINT SafeArrayGetDim(SAFEARRAY *psa);

// The lower (upper) bound of dimension `nDim` (from 1) into `*plLbound`
// (`*plUbound`); an empty dimension's upper bound is its lower bound less
// one.  `E_INVALIDARG` for a null array or out pointer,
// `DISP_E_BADINDEX` for a dimension outside [1, cDims].
HRESULT SafeArrayGetLBound(SAFEARRAY *psa, UINT nDim, LONG *plLbound);
HRESULT SafeArrayGetUBound(SAFEARRAY *psa, UINT nDim, LONG *plUbound);

// The address of the element at the indexes `rgIndices` (one per
// dimension, first dimension first) into `*ppvData`.  `E_INVALIDARG` for a
// null argument or an array without data, `DISP_E_BADINDEX` for an index
// outside its dimension's bounds.
HRESULT SafeArrayPtrOfIndex(SAFEARRAY *psa, LONG *rgIndices, void **ppvData);

#endif
