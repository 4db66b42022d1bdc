#ifndef INCLUDED_KITWIN_COMOBJECT
#define INCLUDED_KITWIN_COMOBJECT

// The small COM base of the toolkit host's own helper objects: one
// interface, a plain count starting at 0, `QueryInterface` answering
// `IUnknown` and the interface only, and `delete` when `Release` brings the
// count to 0.  Objects are made with `new`.
//
// Requires: INTERFACE derives from `IUnknown` and has a `comInterfaceId`
// overload.  The virtual destructor comes after the interface's slots.
//
// Thread safety: one thread at a time per object.
//
//   class Enumerator : public kitwin::ComObject<kitcom::IStringEnumerator> { ... };
//   Enumerator *e = new Enumerator(...);
//   e->AddRef();                       // 1
//   e->Release();                      // 0: deleted

#include <wincom_unknown.h>

namespace kitwin {

template <class INTERFACE>
class ComObject : public INTERFACE {
  public:
    ComObject()                             = default;
    ComObject(const ComObject &)            = delete;
    ComObject &operator=(const ComObject &) = delete;

    // `E_POINTER` for a null `ppvObject`; `E_NOINTERFACE` (and a null out
    // value) for an id other than `IUnknown`'s and the interface's.
    HRESULT QueryInterface(REFIID riid, void **ppvObject) override
    {
        if (!ppvObject) {
            return E_POINTER;
        }
        if (IsEqualIID(riid, IID_IUnknown)
            || IsEqualIID(riid, comInterfaceId(static_cast<INTERFACE *>(nullptr)))) {
            *ppvObject = static_cast<INTERFACE *>(this);
            AddRef();
            return S_OK;
        }
        *ppvObject = nullptr;
        return E_NOINTERFACE;
    }

    ULONG AddRef() override { return ULONG(++d_refCount); }

    ULONG Release() override
    {
        const long count = --d_refCount;
        if (count == 0) {
            delete this;
        }
        return ULONG(count);
    }

    virtual ~ComObject() = default;

  private:
    long d_refCount = 0;
};

}  // namespace kitwin

#endif
