#ifndef INCLUDED_WINCOM_OBJECTCOLLECTION
#define INCLUDED_WINCOM_OBJECTCOLLECTION

// The shell's object arrays and its enumerable object collection: a list
// of counted objects that jump lists take and give back.  `CoCreateInstance`
// of `CLSID_EnumerableObjectCollection` gives an empty collection
// (`IObjectCollection`, `IObjectArray`); `GetAt` queries the object at an
// index for the interface asked.  The collection holds one reference to
// each object it was given.
//
// Thread safety: a collection is used by one thread at a time.
//
//   IObjectCollection *collection = nullptr;
//   CoCreateInstance(CLSID_EnumerableObjectCollection, nullptr, CLSCTX_INPROC,
//                    IID_IObjectCollection, reinterpret_cast<void **>(&collection));
//   collection->AddObject(link);

#include <wincom_unknown.h>

#include <winbase_types.h>

// {2d3468c1-36a7-43b6-ac24-d3f02fd9607a}
inline constexpr CLSID CLSID_EnumerableObjectCollection = {
    0x2d3468c1, 0x36a7, 0x43b6, {0xac, 0x24, 0xd3, 0xf0, 0x2f, 0xd9, 0x60, 0x7a}};

// {92CA9DCD-5622-4bba-A805-5E9F541BD8C9}
inline constexpr IID IID_IObjectArray = {
    0x92CA9DCD, 0x5622, 0x4bba, {0xA8, 0x05, 0x5E, 0x9F, 0x54, 0x1B, 0xD8, 0xC9}};

// {4B1F0A2E-7C63-4D35-9A0E-2F5D8C6B1A03} (chosen by this layer)
inline constexpr IID IID_IObjectCollection = {
    0x4B1F0A2E, 0x7C63, 0x4D35, {0x9A, 0x0E, 0x2F, 0x5D, 0x8C, 0x6B, 0x1A, 0x03}};

struct IObjectArray : IUnknown {
    virtual HRESULT GetCount(UINT *pcObjects)                    = 0;
    virtual HRESULT GetAt(UINT uiIndex, REFIID riid, void **ppv) = 0;

  protected:
    ~IObjectArray() = default;
};

inline const IID &comInterfaceId(const IObjectArray *) { return IID_IObjectArray; }

struct IObjectCollection : IObjectArray {
    virtual HRESULT AddObject(IUnknown *punk)         = 0;
    virtual HRESULT AddFromArray(IObjectArray *poaSource) = 0;
    virtual HRESULT RemoveObjectAt(UINT uiIndex)       = 0;
    virtual HRESULT Clear()                            = 0;

  protected:
    ~IObjectCollection() = default;
};

inline const IID &comInterfaceId(const IObjectCollection *) { return IID_IObjectCollection; }

namespace wincom {

// The class creator of `CLSID_EnumerableObjectCollection`.
HRESULT createObjectCollection(REFIID riid, void **ppv);

struct ObjectCollectionTestHook {
    // The next `AddObject` on this thread fails with E_OUTOFMEMORY after
    // `successes` more calls have succeeded; -1 ends that.
    static void failAddObjectAfter(int successes);

    // Collections alive in the process.
    static long liveCollections();
};

}  // namespace wincom

#endif
