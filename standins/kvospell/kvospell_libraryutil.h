#ifndef INCLUDED_KVOSPELL_LIBRARYUTIL
#define INCLUDED_KVOSPELL_LIBRARYUTIL

// The test side of the stand-in spell-check and auto-text libraries: walks
// a loaded library from "GetLibrary" to one of its objects, as the host
// does, for the libraries' own tests.
//
// Thread safety: any thread; the objects are used by one thread at a time.
//
//   HMODULE module = LoadLibraryA("kvoautotext.dll");
//   kitcom::IKVOAutoText *autoText = nullptr;
//   kvospell::LibraryUtil::createObject(module, "autotext", nullptr, &autoText);

#include <kitcom_spelllibrary.h>

#include <winbase_types.h>

#include <string>

namespace kvospell {

struct LibraryUtil {
    // Calls `module`'s "GetLibrary", asks the library for the factory of
    // `objectName`, creates the object with `provider` and 0, and queries
    // it for `iid` into `*object` (one reference for the caller).  Returns
    // the first failing result (E_NOINTERFACE when "GetLibrary" is
    // missing); `*object` is null then.
    static HRESULT createObject(HMODULE                      module,
                                const char                  *objectName,
                                kitcom::IKVOServiceProvider *provider,
                                REFIID                       iid,
                                void                       **object);

    template <class INTERFACE>
    static HRESULT createObject(HMODULE module, const char *objectName,
                                kitcom::IKVOServiceProvider *provider, INTERFACE **object)
    {
        return createObject(module, objectName, provider,
                            comInterfaceId(static_cast<INTERFACE *>(nullptr)),
                            reinterpret_cast<void **>(object));
    }

    // A new BSTR of the UTF-8 `text`.
    static BSTR bstr(const std::string &text);

    // The UTF-8 of `text` (frees nothing).
    static std::string utf8(BSTR text);
};

}  // namespace kvospell

#endif
