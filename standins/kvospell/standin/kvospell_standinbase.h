// What both stand-in libraries share: a minimal COM object base, the
// library and factory objects around each library's one object, and the
// UTF-16/UTF-8 conversion of the words that cross as BSTRs.  Compiled into
// each library; nothing here is exported.

#ifndef INCLUDED_KVOSPELL_STANDINBASE
#define INCLUDED_KVOSPELL_STANDINBASE

#include <kitcom_spelllibrary.h>

#include <wincom_bstr.h>
#include <wincom_unknown.h>

#include <string>

#define KVOSPELL_EXPORT extern "C" __attribute__((visibility("default")))

namespace kvospell_standin {

// One count; `QueryInterface` answers IUnknown and the listed interfaces
// that have an identifier (`comInterfaceId`).
template <class... INTERFACES>
class Object : public INTERFACES... {
  public:
    ULONG AddRef() override { return ULONG(++d_count); }
    ULONG Release() override
    {
        const int count = --d_count;
        if (count == 0) {
            delete this;
        }
        return ULONG(count);
    }
    HRESULT QueryInterface(REFIID riid, void **out) override
    {
        if (!out) {
            return E_POINTER;
        }
        *out = nullptr;
        if (IsEqualIID(riid, IID_IUnknown)) {
            *out = static_cast<void *>(static_cast<First *>(this));
        }
        else {
            (find<INTERFACES>(riid, out), ...);
        }
        if (!*out) {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    virtual ~Object() = default;

  private:
    template <class F, class...>
    struct Head {
        typedef F type;
    };
    typedef typename Head<INTERFACES...>::type First;

    template <class INTERFACE>
    void find(REFIID riid, void **out)
    {
        if constexpr (requires(const INTERFACE *p) { comInterfaceId(p); }) {
            if (!*out && IsEqualIID(riid, comInterfaceId(static_cast<const INTERFACE *>(nullptr)))) {
                *out = static_cast<INTERFACE *>(this);
            }
        }
    }

    int d_count = 0;
};

// UTF-8 of `text`; false for a lone surrogate.
bool toUtf8(std::string *result, BSTR text);

// A new BSTR of the UTF-8 `text` (bad sequences as U+FFFD); null when
// memory runs out.
BSTR toBstr(const std::string &text);

// A new BSTR of `name`, null when it cannot be allocated.
BSTR ascii(const char *name);

// The factory of a library's one object: a new OBJECT, given out as its
// INTERFACE.
template <class OBJECT, class INTERFACE>
class LibraryFactory final : public Object<kitcom::IKVOLibraryFactory> {
  public:
    HRESULT createObject(kitcom::IKVOServiceProvider *, int, IUnknown **object) override
    {
        if (!object) {
            return E_POINTER;
        }
        OBJECT *created = new OBJECT;
        created->AddRef();
        *object = static_cast<INTERFACE *>(created);
        return S_OK;
    }
};

// The library (version 1) whose one object, named NAME, is an OBJECT.
template <class OBJECT, class INTERFACE, const char *NAME>
class Library final : public Object<kitcom::IKVOLibrary> {
  public:
    HRESULT version(int *version) override
    {
        if (!version) {
            return E_POINTER;
        }
        *version = 1;
        return S_OK;
    }
    HRESULT factory(BSTR objectName, kitcom::IKVOLibraryFactory **factory) override
    {
        if (!factory) {
            return E_POINTER;
        }
        *factory = nullptr;
        std::string name;
        if (!toUtf8(&name, objectName) || name != NAME) {
            return E_INVALIDARG;
        }
        LibraryFactory<OBJECT, INTERFACE> *created = new LibraryFactory<OBJECT, INTERFACE>;
        created->AddRef();
        *factory = created;
        return S_OK;
    }
};

// What "GetLibrary" answers: a new LIBRARY in `*library`.
template <class LIBRARY>
HRESULT getLibrary(kitcom::IKVOLibrary **library)
{
    if (!library) {
        return E_POINTER;
    }
    LIBRARY *created = new LIBRARY;
    created->AddRef();
    *library = created;
    return S_OK;
}

}  // namespace kvospell_standin

#endif
