#include <gaxa_bundleloaderadapter.h>

#include <gaxa_bundleadapter.h>

#include <hlzp_bundle.h>
#include <hlzp_bundleloader.h>
#include <hlzt_bundledescriptor.h>
#include <kyqtu_nodeid.h>
#include <kyqtu_nodeidutil.h>

#include <mefm_managedeventdispatcher.h>
#include <mefma_taggedallocatorutil.h>
#include <mefp_eventdispatcher.h>

#include <zuki_factoryutil.h>
#include <zukp_engine.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_callcontext.h>
#include <zukt_errorcode.h>
#include <zukt_scriptvalue.h>
#include <zuku_callutil.h>
#include <zuku_datumutil.h>
#include <zuku_typenameutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>
#include <kivl_logstream.h>

#include <sstream>
#include <utility>

namespace gaxa {
namespace {

KIVL_LOG_SET_CATEGORY("GAXA.BUNDLELOADERADAPTER");

}  // close unnamed namespace

BundleLoaderAdapter::BundleLoaderAdapter(
                           zukp::Engine                          *engine,
                           kyrma::ManagedPtr<hlzp::BundleLoader> *loader,
                           mefp::EventDispatcher                 *dispatcher,
                           zuki::ObjectFactory                   *objectFactory,
                           zukp::DisposablesRegistry             *registry,
                           kyrma::Allocator                      *basicAllocator)
: AdaptedObject(engine, registry, basicAllocator)
, d_eventDispatcher(mefm::ManagedEventDispatcher::makeShared(
      dispatcher, allocator(),
      mefma::TaggedAllocatorUtil::allocatorFor(allocator(), "d_eventDispatcher")))
, d_objectFactory_p(objectFactory)
, d_requestIds(
      mefma::TaggedAllocatorUtil::allocatorFor(allocator(), "d_requestIds"))
, d_requests(mefma::TaggedAllocatorUtil::allocatorFor(allocator(), "d_requests"))
{
    setNative(std::move(*loader));
}

BundleLoaderAdapter::~BundleLoaderAdapter()
{
    // Requests are not cancelled here: their completions are dropped.
    if (d_eventDispatcher) {
        mefm::ManagedEventDispatcher::detach(d_eventDispatcher->data().get());
    }
}

kyrma::ManagedPtr<zukp::ScriptObject> BundleLoaderAdapter::create(
                           zukp::Engine                         *engine,
                           kyrma::Allocator                     *allocator,
                           kyrma::ManagedPtr<hlzp::BundleLoader> loader,
                           mefp::EventDispatcher                *dispatcher,
                           zuki::ObjectFactory                  *objectFactory,
                           zukp::DisposablesRegistry            *registry)
{
    return zuki::FactoryUtil::create(
        engine, kyrma::ManagedPtrUtil::make<BundleLoaderAdapter>(
                    allocator, engine, &loader, dispatcher, objectFactory,
                    registry, allocator));
}

void BundleLoaderAdapter::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("BundleLoaderAdapter");
    blueprint->addMethod("loadBundle",
                         bindAdapterMethod(&BundleLoaderAdapter::loadBundle));
    blueprint->addMethod(
        "cancelRequest", bindAdapterMethod(&BundleLoaderAdapter::cancelRequest));
}

void BundleLoaderAdapter::loadBundle(zukt::CallContext  *context,
                                     std::string_view    name,
                                     std::string_view    version,
                                     zukp::ScriptObject *callback)
{
    if (callback->kind() != zukp::ScriptObject::e_FUNCTION) {
        std::pmr::string type(context->allocator());
        zukt::ScriptValue::typeName(
                          &type, zuku::DatumUtil::createScriptObject(callback));
        context->setError(zukt::ErrorCode::e_UNEXPECTED_TYPE,
                          "Type Error: expected 'function', but received '"
                              + std::string(type) + "'");
        return;
    }
    if (d_requestIds.count(callback)) {
        context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR,
                          "Cannot reuse existing callback");
        return;
    }
    KIVL_LOG_DEBUG << "BundleLoaderAdapter got request to load bundle. Name: '"
                   << name << "' Version: '" << version << "'";

    // Entered before the loader runs: it may complete inside the call.
    const int requestId = d_requests.add(Request{0, nullptr});
    d_requestIds[callback] = requestId;

    // Runs on the loader's thread: only bound values are touched.
    BundleLoaderAdapter                          *adapter    = this;
    std::shared_ptr<mefm::ManagedEventDispatcher> dispatcher = d_eventDispatcher;
    hlzp::BundleLoader::LoadCallback onLoad =
        [adapter, dispatcher, requestId](
            int status, std::string_view message,
            kyrma::ManagedPtr<hlzp::Bundle> *bundle,
            const hlzt::BundleDescriptor    &descriptor) {
            SharedBundle shared = std::make_shared<
                kyrma::ManagedPtr<hlzp::Bundle>>();
            if (bundle) {
                *shared = std::move(*bundle);
            }
            std::string            text(message);
            hlzt::BundleDescriptor copy(descriptor);
            dispatcher->dispatch([adapter, requestId, status, text, shared,
                                  copy] {
                adapter->complete(requestId, status, text, shared, copy);
            });
        };
    int loaderRequestId = 0;
    if (native()->loadBundle(allocator(), name, version, onLoad,
                             &loaderRequestId) != 0) {
        // Withdrawn at once, so the same function may try again.
        d_requestIds.erase(callback);
        d_requests.remove(requestId);
        context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR,
                          "Failed to request bundle");
        KIVL_LOG_ERROR << "Failed to load requested bundle: " << name << "-"
                       << version;
        return;
    }
    d_requests.replace(requestId, Request{loaderRequestId, callback});
}

void BundleLoaderAdapter::cancelRequest(zukp::ScriptObject *callback)
{
    auto it = d_requestIds.find(callback);
    if (it == d_requestIds.end()) {
        return;
    }
    const int requestId = it->second;
    d_requestIds.erase(it);
    Request request{0, nullptr};
    if (d_requests.remove(requestId, &request) == 0
        && request.d_loaderRequestId != 0) {
        native()->cancelRequest(request.d_loaderRequestId);
    }
}

void BundleLoaderAdapter::complete(int                           requestId,
                                   int                           status,
                                   const std::string            &message,
                                   const SharedBundle           &bundle,
                                   const hlzt::BundleDescriptor &descriptor)
{
    {
        std::ostringstream printed;
        printed << descriptor;
        KIVL_LOG_DEBUG << "BundleLoaderAdapter got bundle load callback. "
                       << "Request Id: '" << requestId << "' Status: '"
                       << status << "' Error Message: '" << message
                       << "' Descriptor: '" << printed.str() << "' ";
    }
    Request request{0, nullptr};
    if (d_requests.remove(requestId, &request) != 0) {
        return;  // cancelled, or the adapter was disposed
    }
    kyrma::ManagedPtr<zukp::ScriptObject> callback =
                             engine()->makeStrongReference(request.d_callback);
    d_requestIds.erase(request.d_callback);

    kyrma::ManagedPtr<zukp::ScriptObject> bundleObject;
    if (status == 0 && bundle && *bundle) {
        bundleObject = BundleAdapter::create(
            engine(),
            mefma::TaggedAllocatorUtil::allocatorFor(allocator(), "bundle"),
            d_objectFactory_p, std::move(*bundle));
    }
    kemma::LocalSequentialAllocator<256> arena(allocator());
    kemd::ManagedDatum                   map(&arena);
    kyqtu::NodeIdUtil::nodeToDatum(
        kyqtu::NodeId{std::string(descriptor.name()),
                      std::string(descriptor.version()),
                      std::string(descriptor.origin())},
        &map);
    const kemd::Datum arguments[] = {
        kemd::Datum::createInteger(status),
        bundleObject ? zuku::DatumUtil::createScriptObject(bundleObject.get())
                     : kemd::Datum::createNull(),
        map.datum(), kemd::Datum::copyString(message, &arena)};
    zuku::CallUtil::callFunction(callback.get(), 4, nullptr, arguments,
                                 &arena);
}

void BundleLoaderAdapter::dispose()
{
    if (isDisposed()) {
        return;
    }
    if (native()) {
        for (kemcc::ObjectCatalogIter<Request> it(d_requests); it; ++it) {
            if (it.value().d_loaderRequestId != 0) {
                native()->cancelRequest(it.value().d_loaderRequestId);
            }
        }
    }
    d_requestIds.clear();
    d_requests.removeAll();
    if (d_eventDispatcher) {
        mefm::ManagedEventDispatcher::detach(d_eventDispatcher->data().get());
        d_eventDispatcher.reset();
    }
    AdaptedObject::dispose();
}

void BundleLoaderAdapter::getReferences(
                          std::pmr::vector<zukp::ScriptObject *> *references)
{
    for (const auto &entry : d_requestIds) {
        if (entry.first) {
            references->push_back(entry.first);
        }
    }
}

}  // namespace gaxa
