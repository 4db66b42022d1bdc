#include <vusa_algorithmresolveradapter.h>

#include <vusm_algorithmresolver.h>

#include <mefma_taggedallocatorutil.h>

#include <zukt_blueprint.h>

#include <kyrma_defaultallocator.h>
#include <kyrma_managedptr.h>

#include <utility>

namespace vusa {

AlgorithmResolverAdapter::AlgorithmResolverAdapter(
    zukp::Engine                            *engine,
    zukp::DisposablesRegistry               *disposables,
    std::shared_ptr<vusm::AlgorithmResolver> resolver,
    kyrma::Allocator                        *basicAllocator)
: AdaptedObject(engine, disposables, basicAllocator)
, d_native(std::move(resolver))
{
    setNative(kyrma::ManagedPtrUtil::share(
        d_native, kyrma::DefaultAllocator::orDefault(
                      mefma::TaggedAllocatorUtil::allocatorFor(allocator(), "d_native"))));
}

AlgorithmResolverAdapter::~AlgorithmResolverAdapter() = default;

void AlgorithmResolverAdapter::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("AlgorithmResolverAdapter");
    blueprint->addMethod("registerNativeAlgorithm",
                         bindMethod(&vusm::AlgorithmResolver::registerNativeAlgorithm));
}

void AlgorithmResolverAdapter::dispose()
{
    if (isDisposed()) {
        return;
    }
    d_native.reset();
    AdaptedObject::dispose();
}

std::shared_ptr<tuzxa::AlgorithmResolver> AlgorithmResolverAdapter::resolver()
{
    return d_native;
}

void AlgorithmResolverAdapter::setContext(pvudp::Context *context)
{
    if (d_native) {
        d_native->setHost(context);
    }
}

}  // namespace vusa
