#include <mejmoq_testbrokeradapter.h>

#include <zukt_blueprint.h>

#include <kyrma_defaultallocator.h>

#include <memory_resource>

namespace mejmoq {

MoqTestBrokerAdapter::MoqTestBrokerAdapter(zukp::Engine                 *engine,
                                           mejgc::Context               *context,
                                           mejp::MoqService             *service,
                                           const a_moqme::BrokerOptions &options,
                                           kyrma::Allocator             *basicAllocator)
: AdaptedObject(engine, nullptr, basicAllocator)
, d_context_p(context)
, d_broker(std::allocate_shared<MoqTestBroker>(
      std::pmr::polymorphic_allocator<MoqTestBroker>(allocator()), allocator()))
, d_options(options, allocator())
{
    if (service) {
        d_handle = service->setBroker(d_options, d_broker);
    }
}

MoqTestBrokerAdapter::~MoqTestBrokerAdapter()
{
    d_handle.reset();
    d_broker.reset();
}

void MoqTestBrokerAdapter::dispose()
{
    if (isDisposed()) {
        return;
    }
    d_handle.reset();
    d_broker.reset();
    AdaptedObject::dispose();
}

void MoqTestBrokerAdapter::registerScriptMethods(zukt::Blueprint *blueprint)
{
    blueprint->setName(k_CLASS_NAME);
}

}  // namespace mejmoq
