#ifndef INCLUDED_WINCOM_REFCOUNTED
#define INCLUDED_WINCOM_REFCOUNTED

// The reference count of a heap COM object made here: `AddRef`, `Release`
// (which destroys the object when the count reaches 0) and the answer of a
// `QueryInterface` once the object has chosen the interface to hand out.
// `DERIVED` is the object's own class: interfaces have no virtual
// destructor, so the object is deleted as what it is; it befriends this
// base when its destructor is private.  `INTERFACES` are the interfaces it
// implements; one `AddRef` and one `Release` serve them all.  The count
// starts at 1, the reference of whoever made the object.
//
// Thread safety: one object is used by one thread at a time.
//
//   class Store final : public wincom::RefCounted<Store, IPropertyStore> {
//       HRESULT QueryInterface(REFIID riid, void **ppv) override
//       {
//           const bool known = IsEqualIID(riid, IID_IUnknown)
//                              || IsEqualIID(riid, IID_IPropertyStore);
//           return answerQuery(ppv, known ? static_cast<IPropertyStore *>(this) : nullptr);
//       }
//       ...
//   };

#include <wincom_unknown.h>

namespace wincom {

template <class DERIVED, class... INTERFACES>
class RefCounted : public INTERFACES... {
  public:
    ULONG AddRef() override { return ++d_count; }
    ULONG Release() override
    {
        const ULONG count = --d_count;
        if (!count) {
            delete static_cast<DERIVED *>(this);
        }
        return count;
    }

  protected:
    RefCounted()  = default;
    ~RefCounted() = default;

    // E_POINTER without `ppv`; E_NOINTERFACE (and `*ppv` null) when the
    // object has no `self` for the asked interface; else `*ppv = self`,
    // one more reference and S_OK.
    HRESULT answerQuery(void **ppv, void *self)
    {
        if (!ppv) {
            return E_POINTER;
        }
        if (!self) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        *ppv = self;
        ++d_count;
        return S_OK;
    }

  private:
    ULONG d_count = 1;
};

}  // namespace wincom

#endif
