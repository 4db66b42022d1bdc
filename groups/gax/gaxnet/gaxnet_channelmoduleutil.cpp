/*
 * Binds one script function to services borrowed from the application's container and to the
 * engine, registry and allocator of the module. All lookups are checked before the module is
 * touched, so a failure leaves it as it was.
 */
#include <gaxnet_channelmoduleutil.h>

#include <gaxnet_channelfactory.h>

#include <gaxt_module.h>

#include <moxu_objectcontainer.h>

#include <zuki_objectfactory.h>

#include <mefma_taggedallocatorutil.h>
#include <mefp_eventdispatcher.h>

#include <kuwb_blobbufferfactory.h>
#include <kyrma_managedptr.h>

namespace gaxnet {

int ChannelModuleUtil::defineModule(gaxt::Module                *module,
                                    const moxu::ObjectContainer &services)
{
    std::shared_ptr<kuwb::BlobBufferFactory> blobBufferFactory =
                                       services.get<kuwb::BlobBufferFactory>();
    std::shared_ptr<mefp::EventDispatcher> dispatcher =
                                         services.get<mefp::EventDispatcher>();
    std::shared_ptr<zuki::ObjectFactory> objectFactory =
                                           services.get<zuki::ObjectFactory>();
    if (!blobBufferFactory || !dispatcher || !objectFactory) {
        return -1;
    }
    ChannelFactory::Services bound;
    bound.d_engine    = module->engine();
    bound.d_registry  = &module->disposablesRegistry();
    bound.d_allocator = mefma::TaggedAllocatorUtil::allocatorFor(
                                                 module->allocator(), "tcp");
    // The shared pointers above end with this call and the creator is given bare ones, so it is
    // the container that has to keep the services alive for as long as factories can be created or
    // used.
    bound.d_blobBufferFactory = blobBufferFactory.get();
    bound.d_dispatcher        = dispatcher.get();
    bound.d_objectFactory     = objectFactory.get();
    return module->addFunction("createTcpChannelFactory",
                               ChannelFactory::creator(bound));
}

}  // namespace gaxnet
