#ifndef INCLUDED_GAXNET_CHANNELMODULEUTIL
#define INCLUDED_GAXNET_CHANNELMODULEUTIL

// The "channel" module of the bootstrap context: one function,
// `createTcpChannelFactory` (gaxnet_channelfactory.h), bound to the
// module's allocator (tagged "tcp" while allocation tagging is on), its
// disposables registry (which disposes the factories with the module), its
// engine, and the blob buffer factory, event dispatcher and object factory
// found in the application's object container.
//
// Requires: the module was not disposed; the services outlive it.  A
// missing service is the container's required-lookup failure.
// Thread safety: the script thread.
//
//   gaxt::Module *channel = GlobalsUtil::createChildModule(bootstrap, "channel");
//   gaxnet::ChannelModuleUtil::defineModule(channel, application.container());

namespace gaxt {
class Module;
}
namespace moxu {
class ObjectContainer;
}

namespace gaxnet {

struct ChannelModuleUtil {
    // Defines `createTcpChannelFactory` on `module` with the services of
    // `services`.  0, or the definition's code (`gaxt::Module::addFunction`);
    // -1 when a service is missing (nothing defined).
    static int defineModule(gaxt::Module                *module,
                            const moxu::ObjectContainer &services);
};

}  // namespace gaxnet

#endif
