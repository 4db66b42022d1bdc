#ifndef INCLUDED_MEFP_DYNAMICLIBRARYREGISTRY
#define INCLUDED_MEFP_DYNAMICLIBRARYREGISTRY

// The protocol of the registry of native libraries that scripts may have
// loaded: names registered (each with an optional procedure called before
// unloading), and counted handles of the loaded libraries.
//
// Thread safety: the implementation's.
//
//   registry->registerDll("kvographstudy", "KVOPreUnload");
//   auto handle = registry->acquireHandle("kvographstudy", nullptr);
//   if (handle) { ... }   // the library stays loaded while handles live

#include <kyrma_managedptr.h>

#include <string_view>

namespace kyrma {
class Allocator;
}

namespace mefp {

// The opaque module handle of a loaded library (what the system loader
// returned).
struct DynamicLibraryHandle;

class DynamicLibraryRegistry {
  public:
    virtual ~DynamicLibraryRegistry();

    // Registers `name` (also the library's file name for the loader), with
    // the procedure to call before unloading (empty: none); replaces an
    // earlier registration of the name.
    virtual void registerDll(std::string_view name,
                             std::string_view preUnloadProcedureName) = 0;

    // Forgets the registration of `name`, if any.
    virtual void unregisterDll(std::string_view name) = 0;

    // A counted handle of the library `name`, loading it on first use;
    // empty when the name is not registered or the load fails.  `unused`
    // is ignored by the implementations (callers pass null).
    virtual kyrma::ManagedPtr<DynamicLibraryHandle> acquireHandle(
                                           std::string_view  name,
                                           kyrma::Allocator *unused) = 0;
};

}  // namespace mefp

#endif
