#ifndef INCLUDED_VUSM_DLLREGISTRY
#define INCLUDED_VUSM_DLLREGISTRY

// The native libraries that script features may have loaded.  A library is
// known by a registered name, which is also its file name for the loader,
// with an optional procedure the library exports and wants called just
// before it is unloaded.  `acquireHandle` loads a registered library on
// first use and hands out counted handles: while any handle lives every
// request for the name shares the one loaded module, and the last release
// calls the pre-unload procedure and frees the library.
//
// Registration and loading are independent once loaded: unregistering does
// not unload, and registering again with another procedure does not change
// a running load.  Only bare file names are accepted ("kvographstudy", not
// a path): a name goes to the loader as it stands, and a script must not be
// able to load an arbitrary file by its path.
//
// Handles outlive the registry: a handle released after the registry is gone
// still unloads its library and touches nothing else.
//
// Thread safety: none; the registry, its handles and their last releases
// belong to the script thread.
//
//   const vusm::DllRegistry::Registration builtIn[] = {{"kvographstudy", "KVOPreUnload"}};
//   vusm::DllRegistry registry(builtIn, 1, allocator);
//   auto handle = registry.acquireHandle("kvographstudy", nullptr);
//   HMODULE module = vusm::DllRegistry::moduleOf(handle);

#include <mefp_dynamiclibraryregistry.h>

#include <winbase_types.h>

#include <functional>
#include <map>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>

namespace kyrma {
class Allocator;
}

namespace vusm {

class DllRegistry : public mefp::DynamicLibraryRegistry {
  public:
    // One built-in registration: the name and the pre-unload procedure's
    // name ("" or null: none).
    struct Registration {
        const char *name;
        const char *preUnloadProcedure;
    };

    // The deleter of every loaded module: calls the pre-unload procedure,
    // frees the library and forgets the load in its registry (when that
    // still exists).
    class DllHandleDeleter {
      public:
        DllHandleDeleter(std::function<void()> preUnload,
                         std::string           name,
                         DllRegistry          *registry);

        void operator()(mefp::DynamicLibraryHandle *module);

        // The registry is going: releases later touch no registry.
        void detach() { d_registry_p = nullptr; }

      private:
        std::function<void()> d_preUnload;
        std::string           d_name;
        DllRegistry          *d_registry_p;
    };

    // Registers each of the `count` pairs in order (a later pair of the same
    // name replaces the earlier).  `allocator` null: the default.
    DllRegistry(const Registration *registrations,
                int                 count,
                kyrma::Allocator   *allocator = nullptr);

    DllRegistry(const DllRegistry &)            = delete;
    DllRegistry &operator=(const DllRegistry &) = delete;

    // Detaches every live load; outstanding handles stay valid.
    ~DllRegistry() override;

    // Registers `name` with `preUnloadProcedure` (empty: none), replacing an
    // earlier registration.  A name that is not a bare file name (empty, or
    // holding '/', '\\', ".." or NUL) is refused with a WARN record.
    void registerDll(std::string_view name, std::string_view preUnloadProcedure) override;

    // Forgets the registration of `name`, if any; a load goes on.
    void unregisterDll(std::string_view name) override;

    // A counted handle of the library `name`: the running load's, or a new
    // load of a registered name.  Empty when the name is not registered
    // (WARN) or the library cannot be loaded (ERROR).
    kyrma::ManagedPtr<mefp::DynamicLibraryHandle> acquireHandle(
                                                std::string_view  name,
                                                kyrma::Allocator *unused) override;

    // The module a handle stands for (null for an empty handle).
    static HMODULE moduleOf(const kyrma::ManagedPtr<mefp::DynamicLibraryHandle> &handle);

    // True when `name` may be registered: a bare file name.
    static bool isBareName(std::string_view name);

    // Whether a load of `name` is alive (for tests and diagnostics).
    bool isLoaded(std::string_view name) const;

  private:
    typedef std::shared_ptr<mefp::DynamicLibraryHandle> Load;
    typedef std::weak_ptr<mefp::DynamicLibraryHandle>   WeakLoad;
    typedef std::pmr::map<std::pmr::string, WeakLoad, std::less<>>         Loads;
    typedef std::pmr::map<std::pmr::string, std::pmr::string, std::less<>> Registrations;

    Load load(std::string_view name, const std::pmr::string &preUnloadProcedure);
    void forget(const std::string &name);

    kyrma::Allocator *d_allocator_p;
    Loads             d_loadedHandles;
    Registrations     d_registrations;
};

}  // namespace vusm

#endif
