#include <pvud_algorithmfactoryadaptor.h>

#include <pvud_ialgorithmfactory.h>

#include <pvudp_context.h>

#include <kivl_logstream.h>

#include <utility>

KIVL_LOG_SET_CATEGORY("PVUD.ALGORITHMFACTORYADAPTOR");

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
AlgorithmFactoryAdaptor::createAlgorithm(const tuzxa::PropertyBag &)
{
    if (d_factory_p) {
        KIVL_LOG_ERROR << "createAlgorithm: native algorithms cannot be run in "
                          "this build (no algorithm adaptor)";
    }
    return nullptr;
}

}  // namespace pvud
