#include <gaxa_processcreatoradapter.h>

#include <gaxa_processhandleadapter.h>

#include <mefp_eventdispatcher.h>
#include <mefp_processcreator.h>
#include <mefp_processhandle.h>

#include <meft_objectpath.h>
#include <meft_scriptvalueutil.h>

#include <zuki_factoryutil.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zuku_callutil.h>
#include <zuku_reader.h>
#include <zuku_typenameutil.h>

#include <kemd_manageddatum.h>

namespace gaxa {
namespace {

// Whether `options` has the truthy property `name`.
bool isSet(const zuku::Reader &options, const char *name)
{
    return !options.property(name).isFalsy();
}

}  // close unnamed namespace

ProcessCreatorAdapter::ProcessCreatorAdapter(
                                   zukp::Engine              *engine,
                                   zukp::DisposablesRegistry *registry,
                                   mefp::ProcessCreator      *processCreator,
                                   mefp::EventDispatcher     *dispatcher,
                                   zuki::ObjectFactory       *objectFactory,
                                   kyrma::Allocator          *basicAllocator)
: AdaptedObject(engine, registry, basicAllocator)
, d_dispatcher_p(dispatcher)
, d_objectFactory_p(objectFactory)
{
    // Lent: the application owns its process creator.
    setNative(kyrma::ManagedPtr<mefp::ProcessCreator>(
                                  processCreator, kyrma::ManagedPtrDeleter()));
}

kyrma::ManagedPtr<zukp::ScriptObject> ProcessCreatorAdapter::create(
                                     zukp::Engine              *engine,
                                     kyrma::Allocator          *allocator,
                                     zukp::DisposablesRegistry *registry,
                                     mefp::ProcessCreator      *processCreator,
                                     mefp::EventDispatcher     *dispatcher,
                                     zuki::ObjectFactory       *objectFactory)
{
    return zuki::FactoryUtil::create(
        engine, kyrma::ManagedPtrUtil::make<ProcessCreatorAdapter>(
                    allocator, engine, registry, processCreator, dispatcher,
                    objectFactory, allocator));
}

void ProcessCreatorAdapter::blueprint(zukt::Blueprint *blueprint)
{
    typedef ProcessCreatorAdapter Self;
    // Scripts have always seen the qualified name here.
    blueprint->setName("gaxa::ProcessCreatorAdapter");
    blueprint->addMethod(
        "createProcess",
        [](zukp::ScriptObject *self, zukt::CallContext *context,
           const zukt::CallArgs &arguments) {
            return zuku::CallUtil::invokeMethodMember(
                [](zukt::CallContext *c, zukp::ScriptObject *o) {
                    Self *adapter =
                        o ? dynamic_cast<Self *>(o->hostedObject()) : nullptr;
                    if (adapter && adapter->isDisposed()) {
                        c->setDisposedError();
                        return static_cast<Self *>(nullptr);
                    }
                    return adapter;
                },
                zuku::TypeNameUtil::name<Self>(), &Self::createProcess, self,
                context, arguments);
        });
    blueprint->addAccessorProperty(
        "platform", [](zukp::ScriptObject *self, zukt::CallContext *context) {
            Self *adapter =
                self ? dynamic_cast<Self *>(self->hostedObject()) : nullptr;
            if (!adapter) {
                zuku::CallUtil::setBadThisError(context,
                                                zuku::TypeNameUtil::name<Self>());
                return kemd::Datum::createNull();
            }
            if (adapter->isDisposed()) {
                context->setDisposedError();
                return kemd::Datum::createNull();
            }
            return adapter->platform(context);
        });
}

kyrma::ManagedPtr<zukp::ScriptObject> ProcessCreatorAdapter::createProcess(
                         zukt::CallContext                        *context,
                         const std::pmr::vector<std::pmr::string> &arguments,
                         const kemd::Datum                        &options)
{
    mefp::ProcessCreatorOptions creatorOptions;
    const zuku::Reader reader(context->allocator(), options);
    if (reader.type() == zuku::Reader::e_MAP) {
        if (isSet(reader, "enableIoRedirection")) {
            creatorOptions.redirectStandardError  = true;
            creatorOptions.redirectStandardInput  = true;
            creatorOptions.redirectStandardOutput = true;
        }
        else {
            creatorOptions.redirectStandardOutput =
                                     isSet(reader, "redirectStandardOutput");
            creatorOptions.redirectStandardInput =
                                      isSet(reader, "redirectStandardInput");
            creatorOptions.redirectStandardError =
                                      isSet(reader, "redirectStandardError");
        }
        const zuku::Reader platformOptions = reader.property("platformOptions");
        if (!platformOptions.isFalsy()) {
            const meft::ObjectPath root("<root>");
            meft::ScriptValueUtil::clone(&creatorOptions.platformOptions,
                                         &root, platformOptions.value());
            const kemd::Datum &copy = creatorOptions.platformOptions.datum();
            if (copy.type() == kemd::Datum::e_ERROR) {
                context->copyError(copy.theError());
                return kyrma::ManagedPtr<zukp::ScriptObject>();
            }
        }
    }
    kyrma::ManagedPtr<mefp::ProcessHandle> handle;
    native()->create(&handle, allocator(), arguments, creatorOptions);
    if (!handle) {
        return kyrma::ManagedPtr<zukp::ScriptObject>();
    }
    return ProcessHandleAdapter::create(engine(), allocator(),
                                        std::move(handle), registry(),
                                        d_dispatcher_p, d_objectFactory_p);
}

kemd::Datum ProcessCreatorAdapter::platform(zukt::CallContext *context) const
{
    return kemd::Datum::copyString(native()->platform(), context->allocator());
}

}  // namespace gaxa
