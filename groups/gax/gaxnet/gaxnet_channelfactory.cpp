#include <gaxnet_channelfactory.h>

#include <gaxnet_channel.h>
#include <gaxnet_optionreaderutil.h>
#include <gaxnet_statusutil.h>

#include <zuki_factoryutil.h>
#include <zukp_engine.h>
#include <zukp_engineguard.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zukt_conversionexception.h>
#include <zukt_errorcode.h>
#include <zuku_callutil.h>
#include <zuku_datumutil.h>
#include <zuku_reader.h>
#include <zuku_typenameutil.h>

#include <mefm_managedeventdispatcher.h>
#include <mefma_taggedallocatorutil.h>

#include <moxskuq_channelfactory.h>
#include <moxsc_channel.h>
#include <moxsc_channelfactoryevent.h>
#include <moxsc_status.h>

#include <meft_objectpath.h>

#include <kuqmt_channelpoolconfiguration.h>
#include <kuqso_socketoptions.h>

#include <kemd_datummapbuilder.h>
#include <kemma_localsequentialallocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_sharedptrutil.h>

#include <memory_resource>
#include <string>
#include <utility>

namespace gaxnet {
namespace {

kyrma::Allocator *tagged(kyrma::Allocator *allocator, const char *tag)
{
    return kyrma::DefaultAllocator::orDefault(
        mefma::TaggedAllocatorUtil::allocatorFor(allocator, tag));
}

kemd::Datum handleObjectOrNull(zukp::ScriptObject *object)
{
    return object ? zuku::DatumUtil::createScriptObject(object)
                  : kemd::Datum::createNull();
}

// Binds `member` on the adapter; a disposed factory refuses the call with
// the binding layer's disposed-object error before anything converts.
template <class MEMBER>
zukt::NativeFunction bindFactory(MEMBER member)
{
    return [member](zukp::ScriptObject   *self,
                    zukt::CallContext    *context,
                    const zukt::CallArgs &arguments) {
        return zuku::CallUtil::invokeMethodMember(
            [](zukt::CallContext *callContext,
               zukp::ScriptObject *object) -> ChannelFactory * {
                ChannelFactory *factory =
                    object ? dynamic_cast<ChannelFactory *>(
                                 object->hostedObject())
                           : nullptr;
                if (factory && factory->isDisposed()) {
                    callContext->setDisposedError();
                    return nullptr;
                }
                return factory;
            },
            zuku::TypeNameUtil::name<ChannelFactory>(), member, self, context,
            arguments);
    };
}

}  // close unnamed namespace

const char *ChannelFactory::eventName(int event)
{
    return moxsc::ChannelFactoryEvent::toAscii(event);
}

kemd::Datum ChannelFactory::createTcpChannelFactory(
                                          zukt::CallContext    *context,
                                          const zukt::CallArgs &arguments,
                                          const Services       &services)
{
    zukp::EngineGuard guard(services.d_engine);

    std::string                    name = "Kernel.channel.tcp";
    kuqmt_ChannelPoolConfiguration configuration;
    kuqso_SocketOptions            socketOptions;
    int                            sourceId = 0;
    try {
        const meft::ObjectPath path(0, meft::ObjectPath::argumentsRoot());
        const zuku::Reader options(context->allocator(), arguments[0], &path);
        if (zuku::Reader::e_UNDEFINED != options.type()) {
            const int type = options.type();
            if (zuku::Reader::e_MAP != type && zuku::Reader::e_ARRAY != type &&
                zuku::Reader::e_FUNCTION != type) {
                options.throwExpected("map");
            }
            const zuku::Reader nameValue = options.property("name");
            if (zuku::Reader::e_UNDEFINED != nameValue.type()) {
                name = std::string(nameValue.asString());
            }
            const zuku::Reader pool =
                options.property("channelPoolConfiguration");
            if (zuku::Reader::e_UNDEFINED != pool.type()) {
                OptionReaderUtil::readChannelPoolConfiguration(&configuration,
                                                               pool);
            }
            const zuku::Reader socket = options.property("socketOptions");
            if (zuku::Reader::e_UNDEFINED != socket.type()) {
                OptionReaderUtil::readSocketOptions(&socketOptions, socket);
            }
            const zuku::Reader source = options.property("sourceId");
            if (zuku::Reader::e_UNDEFINED != source.type() &&
                !OptionReaderUtil::toInt(&sourceId, source)) {
                source.throwExpected("int");
            }
        }
    }
    catch (const zukt::ConversionException &exception) {
        zuku::CallUtil::setConversionError(context, exception);
        return kemd::Datum::createNull();
    }

    kyrma::Allocator *allocator =
        kyrma::DefaultAllocator::orDefault(services.d_allocator);
    kyrma::ManagedPtr<moxskuq::ChannelFactory> native =
        kyrma::ManagedPtrUtil::make<moxskuq::ChannelFactory>(
            tagged(allocator, "ChannelFactory"), name,
            services.d_blobBufferFactory, configuration, socketOptions,
            sourceId, allocator);
    // Peer URIs carry the dotted address, never a looked-up host name.
    native->setHostnameLookup(moxskuq::HostnameLookup());
    if (const int rc = native->start()) {
        const std::string message =
            "Failed to start TCP channel factory, Code: " + std::to_string(rc);
        context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR, message);
        return kemd::Datum::createNull();
    }
    kyrma::ManagedPtr<ChannelFactory> adapter =
        kyrma::ManagedPtrUtil::make<ChannelFactory>(
            tagged(allocator, "ChannelFactory Adapter"), services.d_engine,
            services.d_registry,
            kyrma::ManagedPtr<moxsc::ChannelFactory>(std::move(native)),
            services.d_dispatcher, services.d_objectFactory, allocator);
    kyrma::ManagedPtr<zukp::ScriptObject> object =
        zuki::FactoryUtil::create(services.d_engine, std::move(adapter));
    // The engine owns the factory; its script object lives while the call
    // returns it.
    return zuku::DatumUtil::createScriptObject(object.get());
}

zukt::NativeFunction ChannelFactory::creator(const Services &services)
{
    return [services](zukp::ScriptObject *,
                      zukt::CallContext    *context,
                      const zukt::CallArgs &arguments) {
        return createTcpChannelFactory(context, arguments, services);
    };
}

ChannelFactory::ChannelFactory(
                        zukp::Engine                             *engine,
                        zukp::DisposablesRegistry                *registry,
                        kyrma::ManagedPtr<moxsc::ChannelFactory>  native,
                        mefp::EventDispatcher                    *dispatcher,
                        zuki::ObjectFactory                      *objectFactory,
                        kyrma::Allocator                         *basicAllocator)
: AdaptedObject(engine, registry, basicAllocator)
, d_eventDispatcher_p(dispatcher)
, d_objectFactory_p(objectFactory)
, d_registry(tagged(allocator(), "d_registry"))
{
    setNative(std::move(native));
    kyrma::Allocator *dispatcherAllocator = tagged(allocator(), "d_dispatcher");
    d_dispatcher = mefm::ManagedEventDispatcher::makeShared(
                         dispatcher, dispatcherAllocator, dispatcherAllocator);

    // Runs on the native factory's network threads: it touches only the
    // channel, the handle's reference count and the managed dispatcher.
    ChannelFactory                               *self      = this;
    kyrma::Allocator                             *memory    = allocator();
    std::shared_ptr<mefm::ManagedEventDispatcher> poster    = d_dispatcher;
    d_resultCallback = [self, memory, poster](
                           int                                event,
                           const moxsc::Status               &status,
                           void *,
                           kyrma::ManagedPtr<moxsc::Channel> *channel,
                           void                              *userData) {
        std::shared_ptr<moxsc::Channel> shared;
        if (channel && *channel) {
            shared = kyrma::SharedPtrUtil::toShared(std::move(*channel),
                                                    memory);
        }
        // Empty when the handle is already going: the event then only
        // closes its channel.
        std::shared_ptr<PendingChannelHandle> handle;
        if (userData) {
            handle = static_cast<PendingChannelHandle *>(userData)
                         ->weak_from_this()
                         .lock();
        }
        poster->dispatch([self, event, status, shared, handle] {
            self->onEvent(event, status, shared, handle);
        });
    };
}

ChannelFactory::~ChannelFactory()
{
    // Nothing queued may reach this object from now on, whoever still
    // holds the dispatcher.
    mefm::ManagedEventDispatcher::detach(d_dispatcher->data().get());
    if (!isDisposed() && registry()) {
        registry()->remove(this);
    }
    // The handles end their operations while the native factory exists.
    d_registry.dispose();
}

void ChannelFactory::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("gaxnet::ChannelFactory");
    blueprint->addMethod("listen", bindFactory(&ChannelFactory::listen));
    blueprint->addMethod("connect", bindFactory(&ChannelFactory::connect));
}

void ChannelFactory::dispose()
{
    d_registry.dispose();
    AdaptedObject::dispose();  // destroys the native factory once
}

void ChannelFactory::scriptObjectCollected()
{
    mefm::ManagedEventDispatcher::detach(d_dispatcher->data().get());
}

kemd::Datum ChannelFactory::listen(zukt::CallContext  *context,
                                   const zuku::Reader &callback,
                                   const zuku::Reader &reserved,
                                   std::string_view    endpoint,
                                   const kemd::Datum  &userData)
{
    return request(context, callback, reserved, endpoint, nullptr, userData);
}

kemd::Datum ChannelFactory::connect(zukt::CallContext  *context,
                                    const zuku::Reader &callback,
                                    const zuku::Reader &reserved,
                                    std::string_view    endpoint,
                                    const zuku::Reader &connectOptions,
                                    const kemd::Datum  &userData)
{
    moxsc::ConnectOptions options;
    OptionReaderUtil::readConnectOptions(&options, connectOptions);
    return request(context, callback, reserved, endpoint, &options, userData);
}

kemd::Datum ChannelFactory::request(zukt::CallContext           *context,
                                    const zuku::Reader          &callback,
                                    const zuku::Reader          &reserved,
                                    std::string_view             endpoint,
                                    const moxsc::ConnectOptions *options,
                                    const kemd::Datum           &userData)
{
    if (!reserved.isFalsy()) {
        reserved.throwExpected("undefined");
    }
    if (zuku::Reader::e_FUNCTION != callback.type()) {
        callback.throwExpected("function");
    }
    std::shared_ptr<PendingChannelHandle> handle =
        std::allocate_shared<PendingChannelHandle>(
            std::pmr::polymorphic_allocator<PendingChannelHandle>(allocator()),
            engine(), &d_registry, callback.asScriptObject(), userData,
            allocator());
    kyrma::ManagedPtr<zukp::ScriptObject> handleObject =
        zuki::FactoryUtil::create(
            engine(), kyrma::SharedPtrUtil::toManaged(handle, allocator()));

    // The native factory keeps this reference while the operation lives.
    std::shared_ptr<void> holder = handle;
    const std::string     uri(endpoint);
    const int             rc =
        options ? native()->connect(handle->operationSlot(), d_resultCallback,
                                    nullptr, uri, *options, std::move(holder))
                : native()->listen(handle->operationSlot(), d_resultCallback,
                                   nullptr, uri, std::move(holder));

    kemd::DatumMapBuilder builder(2, context->allocator());
    builder.pushBack("result", kemd::Datum::createInteger(rc));
    if (0 == rc) {
        builder.pushBack("handle",
                         zuku::DatumUtil::createScriptObject(handleObject.get()));
    }
    return builder.commit();
}

void ChannelFactory::onEvent(
                        int                                          event,
                        const moxsc::Status                         &status,
                        const std::shared_ptr<moxsc::Channel>        &channel,
                        const std::shared_ptr<PendingChannelHandle> &handle)
{
    if (!handle || handle->isDisposed()) {
        if (channel) {
            // Nobody will ever see this connection: do not leave it open.
            channel->close();
        }
        return;
    }
    kyrma::ManagedPtr<zukp::ScriptObject> channelObject;
    if (channel) {
        channelObject = zuki::FactoryUtil::create(
            engine(), kyrma::ManagedPtrUtil::make<Channel>(
                          allocator(), engine(), &d_registry, channel,
                          d_eventDispatcher_p, d_objectFactory_p,
                          allocator()));
    }
    kemma::LocalSequentialAllocator<512> arena(allocator());
    const kemd::Datum arguments[] = {
        kemd::Datum::copyString(eventName(event), &arena),
        StatusUtil::toDatum(status, &arena),
        handleObjectOrNull(handle->scriptObject()),
        handleObjectOrNull(channelObject.get()),
        handle->userData()};
    zuku::CallUtil::callFunction(handle->callback(), 5, nullptr, arguments,
                                 &arena);
}

}  // namespace gaxnet
