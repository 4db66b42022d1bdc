#ifndef INCLUDED_GAXNET_CHANNELFACTORY
#define INCLUDED_GAXNET_CHANNELFACTORY

// The script class "gaxnet::ChannelFactory" and the function behind the
// "channel" module's `createTcpChannelFactory`: scripts open plain TCP
// listeners and connections through a started native messaging channel
// factory over the classic session pool (`moxskuq::ChannelFactory`).
//
// `listen(callback, reserved, endpoint, userData)` and
// `connect(callback, reserved, endpoint, connectOptions, userData)` return
// at once with {"result": code} and, for 0 only, "handle": a
// `gaxnet::PendingChannelHandle`.  The outcome arrives later as calls of
// `callback(eventName, status, handle, channel, userData)` on the script
// thread: "CHANNEL_UP" with a new `gaxnet::Channel`, "CONNECT_ATTEMPT_FAILED",
// "CONNECT_FAILED", "ACCEPT_FAILED" (another code: "(* UNKNOWN *)"), the
// channel argument null for all but the first.
//
// Native results arrive on the network threads of the native factory and
// only post an event through the factory's managed event dispatcher; the
// script thread drops events of disposed handles (a channel that came with
// one is closed) and, once the dispatcher is marked dead, every event.
// The factory's own registry holds its handles and channels: disposing the
// factory (through the module's registry) disposes them, then destroys the
// native factory.  A factory collected by the engine without having been
// disposed marks its dispatcher dead and leaves the module's registry when
// destroyed.
//
// Thread safety: the script thread, except the result callback.
//
//   ChannelFactory::Services services{engine, &registry, allocator,
//                                     &blobs, &dispatcher, &objectFactory};
//   module.addFunction("createTcpChannelFactory",
//                      ChannelFactory::creator(services));

#include <gaxnet_pendingchannelhandle.h>

#include <zuki_adaptedobject.h>
#include <zuki_simpledisposablesregistry.h>
#include <zukt_nativefunction.h>

#include <moxsc_channelfactory.h>

#include <kemd_datum.h>
#include <kyrma_managedptr.h>

#include <memory>
#include <string_view>

namespace kuwb {
class BlobBufferFactory;
}
namespace mefm {
class ManagedEventDispatcher;
}
namespace mefp {
class EventDispatcher;
}
namespace moxsc {
class Channel;
struct Status;
}
namespace zuki {
class ObjectFactory;
}

namespace gaxnet {

class ChannelFactory
: public zuki::AdaptedObject<ChannelFactory, moxsc::ChannelFactory> {
  public:
    // What `createTcpChannelFactory` is bound to (none owned; each outlives
    // the factories made).
    struct Services {
        zukp::Engine              *d_engine;
        zukp::DisposablesRegistry *d_registry;   // the module's
        kyrma::Allocator          *d_allocator;  // null: the default
        kuwb::BlobBufferFactory   *d_blobBufferFactory;
        mefp::EventDispatcher     *d_dispatcher;  // the script thread's
        zuki::ObjectFactory       *d_objectFactory;
    };

    // The script event name of a factory event code.
    static const char *eventName(int event);

    // `createTcpChannelFactory(options)` (see the class comment and
    // gaxnet_optionreaderutil.h): a new started factory as a script object
    // datum, or null with the call's error in `context` (a conversion
    // error; or code 1 "Failed to start TCP channel factory, Code: <rc>").
    // Runs inside the engine's guard.
    static kemd::Datum createTcpChannelFactory(zukt::CallContext    *context,
                                               const zukt::CallArgs &arguments,
                                               const Services       &services);

    // The script function body of `createTcpChannelFactory` bound to
    // `services`.
    static zukt::NativeFunction creator(const Services &services);

    // An adapter over the started `native`, registered with `registry`,
    // delivering on `dispatcher`, giving channels `objectFactory`; memory
    // from `basicAllocator` (null: the default).
    ChannelFactory(zukp::Engine                     *engine,
                   zukp::DisposablesRegistry        *registry,
                   kyrma::ManagedPtr<moxsc::ChannelFactory> native,
                   mefp::EventDispatcher            *dispatcher,
                   zuki::ObjectFactory              *objectFactory,
                   kyrma::Allocator                 *basicAllocator = nullptr);

    // Marks the dispatcher dead, leaves the owning registry when not
    // disposed, disposes the handles and channels, then lets the native
    // factory go.
    ~ChannelFactory() override;

    // The class description: "listen" and "connect".
    static void blueprint(zukt::Blueprint *blueprint);

    // Disposes every handle and channel of this factory; the first call
    // also marks it disposed, leaves its registry and destroys the native
    // factory.
    void dispose() override;

    // The engine collected the script object: only stops event delivery.
    void scriptObjectCollected() override;

    // ---- script members

    kemd::Datum listen(zukt::CallContext  *context,
                       const zuku::Reader &callback,
                       const zuku::Reader &reserved,
                       std::string_view    endpoint,
                       const kemd::Datum  &userData);
    kemd::Datum connect(zukt::CallContext  *context,
                        const zuku::Reader &callback,
                        const zuku::Reader &reserved,
                        std::string_view    endpoint,
                        const zuku::Reader &connectOptions,
                        const kemd::Datum  &userData);

    // The registry of this factory's handles and channels.
    zukp::DisposablesRegistry &channelRegistry() { return d_registry; }

  private:
    // The common body of `listen` and `connect` (`options` null: listen).
    kemd::Datum request(zukt::CallContext           *context,
                        const zuku::Reader          &callback,
                        const zuku::Reader          &reserved,
                        std::string_view             endpoint,
                        const moxsc::ConnectOptions *options,
                        const kemd::Datum           &userData);

    // One native event, on the script thread.
    void onEvent(int                                          event,
                 const moxsc::Status                         &status,
                 const std::shared_ptr<moxsc::Channel>        &channel,
                 const std::shared_ptr<PendingChannelHandle> &handle);

    std::shared_ptr<mefm::ManagedEventDispatcher> d_dispatcher;
    mefp::EventDispatcher                        *d_eventDispatcher_p;
    zuki::ObjectFactory                          *d_objectFactory_p;
    moxsc::ChannelFactory::Callback               d_resultCallback;
    zuki::SimpleDisposablesRegistry               d_registry;
};

}  // namespace gaxnet

#endif
