#ifndef INCLUDED_VUSA_ALGORITHMRESOLVERADAPTER
#define INCLUDED_VUSA_ALGORITHMRESOLVERADAPTER

// The script class "AlgorithmResolverAdapter": scripts register algorithm
// factories of native libraries under aliases with the terminal
// application's `vusm::AlgorithmResolver`, which the data layer then asks
// for them.  `registerNativeAlgorithm(library, object, alias)` is the
// resolver's own member; its errors reach the script unchanged (code 1).
//
// The adapter is also a `mejxa::AlgorithmResolverAdapter`, so data-layer
// objects that take resolvers from scripts take this one: `resolver`
// shares the resolver, and `setContext` hands the adopting object's
// context to the resolver as its host.
//
// The adapter shares the resolver while it is live; disposing it (it enrols
// in the disposables registry) releases its share; the resolver lives on
// through its other owners.
//
// Thread safety: the script thread only.
//
//   auto adapter = kyrma::ManagedPtrUtil::make<vusa::AlgorithmResolverAdapter>(
//       a, engine, disposables, resolver, a);
//   // script: nativeAlgorithmResolver.registerNativeAlgorithm("lib", "MovingAverage", "ma");

#include <mejxa_algorithmresolveradapter.h>

#include <zuki_adaptedobject.h>

#include <memory>

namespace vusm {
class AlgorithmResolver;
}
namespace zukt {
class Blueprint;
}

namespace vusa {

class AlgorithmResolverAdapter : public zuki::AdaptedObject<AlgorithmResolverAdapter,
                                                            vusm::AlgorithmResolver,
                                                            zukp::GarbageCollectable>,
                                 public mejxa::AlgorithmResolverAdapter {
  public:
    // An adapter of `engine` sharing `resolver`, enrolled in `disposables`
    // (null: none); memory from `basicAllocator` (null: the default), the
    // share from its "d_native" tag when tagging is on.
    AlgorithmResolverAdapter(zukp::Engine                            *engine,
                             zukp::DisposablesRegistry               *disposables,
                             std::shared_ptr<vusm::AlgorithmResolver> resolver,
                             kyrma::Allocator                        *basicAllocator = nullptr);

    ~AlgorithmResolverAdapter() override;

    // The class description: "AlgorithmResolverAdapter" with
    // `registerNativeAlgorithm`.
    static void blueprint(zukt::Blueprint *blueprint);

    // Releases the share of the resolver, then disposes the base; only the
    // first call acts.
    void dispose() override;

    // ---- mejxa::AlgorithmResolverAdapter

    // The resolver (empty once disposed).
    std::shared_ptr<tuzxa::AlgorithmResolver> resolver() override;

    // Makes `context` the resolver's host (nothing once disposed).
    void setContext(pvudp::Context *context) override;

  private:
    std::shared_ptr<vusm::AlgorithmResolver> d_native;
};

}  // namespace vusa

#endif
