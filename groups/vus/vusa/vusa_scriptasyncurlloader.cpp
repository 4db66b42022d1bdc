#include <vusa_scriptasyncurlloader.h>

#include <vusa_asyncurlloadhandleradapter.h>
#include <vusa_urlrequestutil.h>

#include <zuki_factoryutil.h>
#include <zukp_engine.h>
#include <zukp_engineguard.h>
#include <zukp_scriptobject.h>
#include <zuku_callutil.h>
#include <zuku_datumutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kyrma_defaultallocator.h>

#include <kivl_log.h>
#include <kivl_logstream.h>

#include <utility>

namespace vusa {

namespace {

KIVL_LOG_SET_CATEGORY("VUSA.SCRIPTASYNCURLLOADER");

}  // namespace

ScriptAsyncUrlLoader::ScriptAsyncUrlLoader(zukp::Engine                         *engine,
                                           kyrma::ManagedPtr<zukp::ScriptObject> function,
                                           zuki::ObjectFactory                  *objectFactory,
                                           kyrma::Allocator                     *basicAllocator)
: d_engine_p(engine)
, d_function(std::move(function))
, d_objectFactory_p(objectFactory)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

ScriptAsyncUrlLoader::~ScriptAsyncUrlLoader()
{
    d_function.reset();
}

void ScriptAsyncUrlLoader::load(kyrma::ManagedPtr<vusp::UrlLoadHandler> handler,
                                const vust::URLRequest                 &request)
{
    // Keeps every script object made here (the request's body Blob above
    // all, which nothing else holds) until the call is over.
    zukp::EngineGuard                     guard(d_engine_p);
    kyrma::ManagedPtr<zukp::ScriptObject> handlerObject = zuki::FactoryUtil::create(
        d_engine_p, kyrma::ManagedPtrUtil::make<AsyncUrlLoadHandlerAdapter>(
                        d_allocator_p, d_engine_p, std::move(handler), d_allocator_p));
    KIVL_LOG_TRACE << "Invoking registered loader";

    kemma::LocalSequentialAllocator<1024> requestArena;
    kemd::ManagedDatum                    requestValue(&requestArena);
    UrlRequestUtil::toDatum(d_objectFactory_p, &requestValue, d_allocator_p, request);

    // No result asked for: what the script does with the handler is the
    // answer.
    kemma::LocalSequentialAllocator<256> argumentArena;
    const kemd::Datum arguments[] = {requestValue.datum(),
                                     zuku::DatumUtil::createScriptObject(handlerObject.get())};
    zuku::CallUtil::callFunction(d_function.get(), 2, nullptr, arguments, &argumentArena);
}

}  // namespace vusa
