#ifndef INCLUDED_WINCOM_CLASSREGISTRY
#define INCLUDED_WINCOM_CLASSREGISTRY

// `CoCreateInstance` over a table of in-process classes.  There is no
// system registry of classes here: a stand-in that serves a class adds a
// creator for its class id, and `CoCreateInstance` calls it.
//
// Thread safety: every function may be called from any thread; creators run
// without the table's lock held.
//
//   IDropTargetHelper *helper = nullptr;
//   CoCreateInstance(CLSID_DragDropHelper, nullptr, CLSCTX_INPROC_SERVER,
//                    IID_IDropTargetHelper, reinterpret_cast<void **>(&helper));

#include <wincom_unknown.h>

#include <winbase_types.h>

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER  = 0x4;
inline constexpr DWORD CLSCTX_INPROC        = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
inline constexpr DWORD CLSCTX_ALL           = CLSCTX_INPROC | CLSCTX_LOCAL_SERVER;

// A new object of the class `rclsid`, queried for `riid` into `*ppv`.
// `E_POINTER` for a null `ppv`; `CLASS_E_NOAGGREGATION` with an outer
// object; `REGDB_E_CLASSNOTREG` when the class is not in the table or
// `dwClsContext` allows no in-process server; else the creator's result.
// `*ppv` is null on every failure.
HRESULT CoCreateInstance(REFCLSID   rclsid,
                         IUnknown  *pUnkOuter,
                         DWORD      dwClsContext,
                         REFIID     riid,
                         void     **ppv);

namespace wincom {

// Creates one object and queries it for `riid` into `*ppv` (non-null).
typedef HRESULT (*ClassCreator)(REFIID riid, void **ppv);

struct ClassRegistry {
    // Serves `clsid` with `creator` from now on (replacing an earlier one).
    static void registerClass(REFCLSID clsid, ClassCreator creator);

    // Stops serving `clsid`; false when it was not served.
    static bool unregisterClass(REFCLSID clsid);
};

}  // namespace wincom

#endif
