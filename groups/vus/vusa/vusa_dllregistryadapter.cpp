/*
 * Exposes a shared library registry to script by binding two script methods straight to the
 * registry's interface. No call passes through code of the adapter's own.
 */
#include <vusa_dllregistryadapter.h>

#include <zukt_blueprint.h>

#include <kyrma_managedptr.h>

#include <utility>

namespace vusa {

DllRegistryAdapter::DllRegistryAdapter(zukp::Engine                                 *engine,
                                       zukp::DisposablesRegistry                    *disposables,
                                       std::shared_ptr<mefp::DynamicLibraryRegistry> registry,
                                       kyrma::Allocator                             *basicAllocator)
: AdaptedObject(engine, disposables, basicAllocator)
{
    // The shared pointer is wrapped as a managed one, so releasing the native object gives up one
    // share and does not destroy a registry others still hold.
    setNative(kyrma::ManagedPtrUtil::share(std::move(registry), allocator()));
}

void DllRegistryAdapter::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("DllRegistryAdapter");
    blueprint->addMethod("registerDll", bindMethod(&mefp::DynamicLibraryRegistry::registerDll));
    blueprint->addMethod("unregisterDll",
                         bindMethod(&mefp::DynamicLibraryRegistry::unregisterDll));
}

}  // namespace vusa
