#include <gaxa_processhandleadapter.h>

#include <gaxa_streambuffer.h>

#include <mefm_managedeventdispatcher.h>
#include <mefma_taggedallocatorutil.h>
#include <mefp_eventdispatcher.h>
#include <mefp_processhandle.h>
#include <mefp_processhandlefactory.h>

#include <zuki_factoryutil.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zukt_conversionexception.h>
#include <zukt_errorcode.h>
#include <zuku_argumentconverter.h>
#include <zuku_callutil.h>
#include <zuku_datumutil.h>
#include <zuku_reader.h>
#include <zuku_typenameutil.h>

#include <kems_fdstreambuf.h>

#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>
#include <kivl_logstream.h>

#include <cstdint>
#include <limits>
#include <string>

#include <fcntl.h>

namespace gaxa {
namespace {

KIVL_LOG_SET_CATEGORY("GAXA.PROCESSHANDLEADAPTER");

// An exit code as scripts see it: an integer, 64 bits when it must.
kemd::Datum codeDatum(std::int64_t code, kyrma::Allocator *allocator)
{
    if (code >= std::numeric_limits<int>::min()
        && code <= std::numeric_limits<int>::max()) {
        return kemd::Datum::createInteger(int(code));
    }
    return kemd::Datum::createInteger64(code, allocator);
}

}  // close unnamed namespace

// The stream buffer of one pipe end.  The process handle owns the
// descriptor and closes it at dispose, after which the number may name
// another file: the adapter lets go of the descriptor in every live buffer
// first, through the link the buffer clears when it goes.
class ProcessHandleAdapter::PipeStreamBuf : public kems::FdStreamBuf {
  public:
    PipeStreamBuf(int                                           fd,
                  bool                                          writable,
                  const std::shared_ptr<PipeStreamBuf *>       &link,
                  kyrma::Allocator                             *allocator)
    : kems::FdStreamBuf(fd, writable, false, false, allocator)
    , d_link(link)
    {
        *d_link = this;
    }

    ~PipeStreamBuf() override { *d_link = nullptr; }

  private:
    std::shared_ptr<PipeStreamBuf *> d_link;
};


ProcessHandleAdapter::ProcessHandleAdapter(
                             zukp::Engine                           *engine,
                             kyrma::ManagedPtr<mefp::ProcessHandle> *handle,
                             zukp::DisposablesRegistry              *registry,
                             mefp::EventDispatcher                  *dispatcher,
                             zuki::ObjectFactory                    *objectFactory,
                             kyrma::Allocator *basicAllocator)
: AdaptedObject(engine, registry, basicAllocator)
, d_dispatcher(mefm::ManagedEventDispatcher::makeShared(
      dispatcher, allocator(),
      mefma::TaggedAllocatorUtil::allocatorFor(allocator(), "d_dispatcher")))
, d_objectFactory_p(objectFactory)
, d_standardError(kemd::Datum::createNull())
, d_standardInput(kemd::Datum::createNull())
, d_standardOutput(kemd::Datum::createNull())
, d_terminationCallback_p(nullptr)
, d_links(allocator())
{
    setNative(std::move(*handle));
    if (!native()) {
        return;
    }
    // Runs on the system wait thread: it only hands the event on.
    std::shared_ptr<mefm::ManagedEventDispatcher> shared  = d_dispatcher;
    ProcessHandleAdapter                         *adapter = this;
    native()->setTerminationCallback([shared, adapter] {
        shared->dispatch([adapter] { adapter->handleTermination(); });
    });
}

ProcessHandleAdapter::~ProcessHandleAdapter()
{
    dispose();
}

kyrma::ManagedPtr<zukp::ScriptObject> ProcessHandleAdapter::create(
                           zukp::Engine                          *engine,
                           kyrma::Allocator                      *allocator,
                           kyrma::ManagedPtr<mefp::ProcessHandle> handle,
                           zukp::DisposablesRegistry             *registry,
                           mefp::EventDispatcher                 *dispatcher,
                           zuki::ObjectFactory                   *objectFactory)
{
    return zuki::FactoryUtil::create(
        engine, kyrma::ManagedPtrUtil::make<ProcessHandleAdapter>(
                    allocator, engine, &handle, registry, dispatcher,
                    objectFactory, allocator));
}

zukp::ScriptObject *ProcessHandleAdapter::constructor(
                                 zukp::Engine               *engine,
                                 kyrma::Allocator           *allocator,
                                 mefp::ProcessHandleFactory *factory,
                                 zukp::DisposablesRegistry  *registry,
                                 mefp::EventDispatcher      *dispatcher,
                                 zuki::ObjectFactory        *objectFactory)
{
    return zuki::FactoryUtil::createConstructor(
        engine,
        [factory, registry, dispatcher, objectFactory](
            zukt::CallContext *context, const zukt::CallArgs &arguments,
            zukp::Engine *e, kyrma::Allocator *a)
            -> kyrma::ManagedPtr<zukp::GarbageCollectable> {
            try {
                alignas(int) unsigned char storage[sizeof(int)];
                int *processId = zuku::ArgumentConverter<int>::convert(
                    storage, 0, &arguments[0], context->allocator());
                kyrma::ManagedPtr<mefp::ProcessHandle> handle;
                factory->create(&handle, *processId, a);
                if (!handle) {
                    // A factory that gives nothing leaves nothing to adapt.
                    context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR,
                                      "Cannot open process "
                                          + std::to_string(*processId));
                    return kyrma::ManagedPtr<zukp::GarbageCollectable>();
                }
                return kyrma::ManagedPtrUtil::make<ProcessHandleAdapter>(
                    a, e, &handle, registry, dispatcher, objectFactory, a);
            }
            catch (const zukt::ConversionException &exception) {
                zuku::CallUtil::setConversionError(context, exception);
                return kyrma::ManagedPtr<zukp::GarbageCollectable>();
            }
        },
        &ProcessHandleAdapter::blueprint,
        zuku::TypeNameUtil::name<ProcessHandleAdapter>(), allocator);
}

void ProcessHandleAdapter::blueprint(zukt::Blueprint *blueprint)
{
    typedef ProcessHandleAdapter Self;
    blueprint->setName("ProcessHandleAdapter");
    blueprint->addMethod("dispose", bindAdapterMethod(&Self::dispose));
    blueprint->addMethod("terminate", bindAdapterMethod(&Self::terminate));
    blueprint->addAccessorProperty("id", bindAdapterGetter(&Self::id));
    blueprint->addAccessorProperty("state", bindAdapterGetter(&Self::state));
    blueprint->addAccessorProperty("exitCode", bindAdapterGetter(&Self::exitCode));
    blueprint->addMethod("setTerminationCallback",
                         bindAdapterMethod(&Self::setTerminationCallback));
    blueprint->addAccessorProperty("standardError",
                                   bindAdapterGetter(&Self::standardError));
    blueprint->addAccessorProperty("standardInput",
                                   bindAdapterGetter(&Self::standardInput));
    blueprint->addAccessorProperty("standardOutput",
                                   bindAdapterGetter(&Self::standardOutput));
}

void ProcessHandleAdapter::terminate(zukt::CallContext *context)
{
    switch (native()->state()) {
      case mefp::ProcessHandle::e_RUNNING:
        native()->terminate();
        return;
      case mefp::ProcessHandle::e_TERMINATED:
        context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR,
                          "Cannot terminate process "
                              + std::to_string(native()->id())
                              + "; it has already terminated");
        return;
      default:
        context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR,
                          "Cannot terminate invalid process handle "
                              + std::to_string(native()->id()));
        return;
    }
}

int ProcessHandleAdapter::id() const
{
    return native()->id();
}

int ProcessHandleAdapter::state() const
{
    return int(native()->state());
}

kemd::Datum ProcessHandleAdapter::exitCode(zukt::CallContext *context) const
{
    const std::optional<std::int64_t> code = native()->exitCode();
    return code ? codeDatum(*code, context->allocator())
                : kemd::Datum::createNull();
}

void ProcessHandleAdapter::setTerminationCallback(const zuku::Reader &callback)
{
    if (callback.type() != zuku::Reader::e_FUNCTION) {
        callback.throwExpected("function");
    }
    d_terminationCallback_p = zuku::DatumUtil::scriptObject(callback.value());
}

kemd::Datum ProcessHandleAdapter::standardError()
{
    return stream(&d_standardError, e_ERROR);
}

kemd::Datum ProcessHandleAdapter::standardInput()
{
    return stream(&d_standardInput, e_INPUT);
}

kemd::Datum ProcessHandleAdapter::standardOutput()
{
    return stream(&d_standardOutput, e_OUTPUT);
}

kemd::Datum ProcessHandleAdapter::stream(kemd::Datum *cache, Stream which)
{
    if (cache->type() == kemd::Datum::e_NIL) {
        const int fd = which == e_ERROR   ? native()->standardError()
                       : which == e_INPUT ? native()->standardInput()
                                          : native()->standardOutput();
        if (fd != mefp::ProcessHandle::k_INVALID_HANDLE) {
            // Script reads and writes wait for the child, as the pipe of a
            // Windows child does; the creator leaves the parent's ends
            // non-blocking.
            const int flags = ::fcntl(fd, F_GETFL);
            if (flags != -1 && (flags & O_NONBLOCK)) {
                ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
            }
            std::shared_ptr<PipeStreamBuf *> link =
                           std::make_shared<PipeStreamBuf *>(nullptr);
            d_links.push_back(link);
            kyrma::ManagedPtr<std::streambuf> buffer(
                kyrma::ManagedPtrUtil::make<PipeStreamBuf>(
                    allocator(), fd, which == e_INPUT, link, allocator()));
            kyrma::ManagedPtr<zukp::ScriptObject> object =
                StreamBuffer::create(engine(), allocator(), registry(),
                                     d_objectFactory_p, std::move(buffer));
            *cache = zuku::DatumUtil::createScriptObject(object.get());
        }
    }
    return *cache;
}

void ProcessHandleAdapter::handleTermination()
{
    if (isDisposed() || !native()
        || native()->state() == mefp::ProcessHandle::e_INVALID
        || !d_terminationCallback_p) {
        return;
    }
    kemma::LocalSequentialAllocator<256> arena(allocator());
    const std::optional<std::int64_t>    code = native()->exitCode();
    const int                            pid  = native()->id();
    const kemd::Datum arguments[] = {
        scriptObject() ? zuku::DatumUtil::createScriptObject(scriptObject())
                       : kemd::Datum::createNull(),
        code ? codeDatum(*code, &arena) : kemd::Datum::createNull()};
    zukp::ScriptObject *callback = d_terminationCallback_p;
    zukt::CallContext   call(&arena);
    zuku::CallUtil::callFunction(callback, 2, &call, arguments, &arena);
    d_terminationCallback_p = nullptr;
    if (call.hasError()) {
        KIVL_LOG_ERROR << "Unhandled error notifying pid " << pid
                       << " of termination: "
                       << call.pendingError().message();
    }
}

void ProcessHandleAdapter::dispose()
{
    if (isDisposed()) {
        return;
    }
    for (const std::shared_ptr<PipeStreamBuf *> &link : d_links) {
        if (*link) {
            // Non-blocking again, so that flushing to a child that reads
            // no more cannot hang the script thread.
            const int fd    = (*link)->fileDescriptor();
            const int flags = ::fcntl(fd, F_GETFL);
            if (flags != -1) {
                ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
            }
            (*link)->release();  // output flushed; the descriptor dropped
        }
    }
    d_links.clear();
    if (native()) {
        native()->close();  // no exit wait runs after this
    }
    if (d_dispatcher) {
        mefm::ManagedEventDispatcher::detach(d_dispatcher->data().get());
        d_dispatcher.reset();
    }
    d_terminationCallback_p = nullptr;
    d_standardError         = kemd::Datum::createNull();
    d_standardInput         = kemd::Datum::createNull();
    d_standardOutput        = kemd::Datum::createNull();
    AdaptedObject::dispose();
}

void ProcessHandleAdapter::getReferences(
                          std::pmr::vector<zukp::ScriptObject *> *references)
{
    for (const kemd::Datum *cached :
         {&d_standardError, &d_standardInput, &d_standardOutput}) {
        if (zuku::DatumUtil::isScriptObject(*cached)) {
            references->push_back(zuku::DatumUtil::scriptObject(*cached));
        }
    }
    if (d_terminationCallback_p) {
        references->push_back(d_terminationCallback_p);
    }
}

}  // namespace gaxa
