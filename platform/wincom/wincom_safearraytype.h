#ifndef INCLUDED_WINCOM_SAFEARRAYTYPE
#define INCLUDED_WINCOM_SAFEARRAYTYPE

// The `SAFEARRAY` descriptor of OLE Automation and the one block it lives
// in: the descriptor and its data come from the C library's allocator
// together, so an array made by one module can be destroyed by any other.
// It stands below both the array calls (wincom_safearray.h) and the VARIANT
// (wincom_variant.h), since a VARIANT may hold an array and an array may
// hold VARIANTs, and destroying either destroys what the other holds.
//
// Thread safety: stateless; an array is owned by one thread at a time.
//
//   SAFEARRAY *psa = wincom::SafeArrayBlock::allocate(bytes);
//   ...
//   wincom::SafeArrayBlock::release(psa);

#include <winbase_types.h>

#include <cstddef>
#include <cstdint>

typedef unsigned short USHORT;

struct SAFEARRAYBOUND {
    ULONG cElements;
    LONG  lLbound;
};

typedef struct tagSAFEARRAY {
    USHORT         cDims;
    USHORT         fFeatures;
    ULONG          cbElements;
    ULONG          cLocks;
    PVOID          pvData;
    SAFEARRAYBOUND rgsabound[1];
} SAFEARRAY;

inline constexpr USHORT FADF_BSTR    = 0x0100;
inline constexpr USHORT FADF_UNKNOWN = 0x0200;
inline constexpr USHORT FADF_VARIANT = 0x0800;

inline constexpr HRESULT DISP_E_ARRAYISLOCKED = HRESULT(0x8002000Du);

namespace wincom {

// The block that holds a descriptor and its data, data aligned after it.
struct SafeArrayBlock {
    // A zeroed descriptor whose `pvData` points at `bytes` zero bytes in
    // the same block; null when memory runs out.
    static SAFEARRAY *allocate(std::size_t bytes);

    // Gives the block of `psa` back to the C library (not its elements'
    // values).
    static void release(SAFEARRAY *psa);

    // The number of elements over every dimension of `*psa`.
    static std::uint64_t totalElements(const SAFEARRAY *psa);
};

}  // close namespace wincom

#endif
