#ifndef INCLUDED_VUSA_DLLREGISTRYADAPTER
#define INCLUDED_VUSA_DLLREGISTRYADAPTER

// The script class "DllRegistryAdapter": scripts tell the process's DLL
// registry which native libraries it knows.  `registerDll(name, second)`
// and `unregisterDll(name)` forward their strings unchanged through the
// registry's `mefp::DynamicLibraryRegistry` interface, so any registry can
// stand behind the adapter; the registry decides what the strings mean and
// which it refuses (the desktop's `vusm::DllRegistry` takes bare library
// names only, the second string naming the procedure it calls before it
// unloads the library).  Nothing is loaded when a name is registered.
//
// The adapter shares the registry while it is live; disposing it (by the
// script environment's disposables registry, in which it enrols) releases
// the registry, and later calls fail with DISPOSED_OBJECT.
//
// Thread safety: the script thread only.
//
//   auto adapter = kyrma::ManagedPtrUtil::make<vusa::DllRegistryAdapter>(
//       a, engine, disposables, terminal->dllRegistry(), a);
//   // script: DllRegistry.registerDll("kvographstudy", "KVOPreUnload");

#include <zuki_adaptedobject.h>

#include <mefp_dynamiclibraryregistry.h>

#include <memory>

namespace zukt {
class Blueprint;
}

namespace vusa {

class DllRegistryAdapter : public zuki::AdaptedObject<DllRegistryAdapter,
                                                      mefp::DynamicLibraryRegistry,
                                                      zukp::GarbageCollectable> {
  public:
    // An adapter of `engine` sharing `registry`, enrolled in `disposables`
    // (null: none); memory from `basicAllocator` (null: the default).
    DllRegistryAdapter(zukp::Engine                                 *engine,
                       zukp::DisposablesRegistry                    *disposables,
                       std::shared_ptr<mefp::DynamicLibraryRegistry> registry,
                       kyrma::Allocator                             *basicAllocator = nullptr);

    // The class description: "DllRegistryAdapter" with `registerDll` and
    // `unregisterDll`.
    static void blueprint(zukt::Blueprint *blueprint);

    // Whether the registry is still shared (false once disposed).
    bool holdsRegistry() const { return native() != nullptr; }
};

}  // namespace vusa

#endif
