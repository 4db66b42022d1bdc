/*
 * Passes each creation request on to a native factory reached through COM and wraps what comes
 * back for the data layer. The parameters go out as a COM bag, the algorithm comes back through an
 * out pointer, and the recording context and allocator holder go with it into the new wrapper.
 * Local guard structs pair every reference taken during a request with its release on each way
 * out.
 */
#include <pvud_algorithmfactoryadaptor.h>

#include <pvud_algorithmadaptor.h>
#include <pvud_ialgorithm.h>
#include <pvud_ialgorithmfactory.h>
#include <pvud_propertybagadaptor.h>

#include <pvudp_context.h>

#include <kyrma_defaultallocator.h>

#include <memory_resource>
#include <utility>

namespace pvud {

AlgorithmFactoryAdaptor::AlgorithmFactoryAdaptor(
                                     IAlgorithmFactory                 *factory,
                                     std::shared_ptr<pvudp::Context>    context,
                                     std::shared_ptr<kyrma::Allocator>  allocator)
: d_allocator(std::move(allocator))
, d_factory_p(factory)
, d_context(std::move(context))
{
    if (d_factory_p) {
        d_factory_p->AddRef();
    }
}

AlgorithmFactoryAdaptor::~AlgorithmFactoryAdaptor()
{
    if (d_factory_p) {
        d_factory_p->Release();
    }
    d_context.reset();
    d_allocator.reset();
}

std::shared_ptr<AlgorithmFactoryAdaptor::Configs>
AlgorithmFactoryAdaptor::compositeStages(const tuzxa::PropertyBag &)
{
    return nullptr;
}

std::shared_ptr<tuzxa::Algorithm>
AlgorithmFactoryAdaptor::createAlgorithm(const tuzxa::PropertyBag &parameters)
{
    if (!d_factory_p) {
        return nullptr;
    }
    // The holder may be empty, so both allocations below go through the default allocator in that
    // case.
    kyrma::Allocator *const allocator = kyrma::DefaultAllocator::orDefault(d_allocator.get());
    AlgorithmPropertyBagComAdaptor *bag =
        vibm::ComObjectUtil::create<AlgorithmPropertyBagComAdaptor>(allocator, &parameters);
    bag->AddRef();
    struct BagRelease {
        AlgorithmPropertyBagComAdaptor *bag;
        ~BagRelease() { bag->Release(); }
    } release{bag};

    IAlgorithm *algorithm = nullptr;
    d_factory_p->createAlgorithm(bag, &algorithm);  // judged by the pointer
    if (!algorithm) {
        return nullptr;
    }
    struct AlgorithmRelease {
        IAlgorithm *algorithm;
        ~AlgorithmRelease() { algorithm->Release(); }  // the adaptor holds its own
    } created{algorithm};
    // The wrapper takes its own reference before the guards run. A native object that starts at 1
    // goes to 2 when the factory hands it out, 3 here and 2 once `created` is destroyed.
    return std::allocate_shared<AlgorithmAdaptor>(
                          std::pmr::polymorphic_allocator<AlgorithmAdaptor>(allocator),
                          algorithm, d_context, d_allocator);
}

}  // namespace pvud
