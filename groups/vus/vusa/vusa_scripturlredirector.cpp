#include <vusa_scripturlredirector.h>

#include <vusa_scripturlredirecthandler.h>

#include <zuki_factoryutil.h>
#include <zukp_scriptobject.h>
#include <zukt_callcontext.h>
#include <zuku_callutil.h>
#include <zuku_datumutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_sharedptrutil.h>

#include <kivl_log.h>
#include <kivl_logstream.h>

#include <memory>
#include <sstream>
#include <utility>

namespace vusa {

namespace {

KIVL_LOG_SET_CATEGORY("VUSA.SCRIPTURLREDIRECTOR");

}  // namespace

ScriptUrlRedirector::ScriptUrlRedirector(zukp::Engine                         *engine,
                                         kyrma::ManagedPtr<zukp::ScriptObject> function,
                                         kyrma::Allocator                     *basicAllocator)
: d_engine_p(engine)
, d_function(std::move(function))
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

ScriptUrlRedirector::~ScriptUrlRedirector()
{
    d_function.reset();
}

void ScriptUrlRedirector::redirect(kyrma::ManagedPtr<vusp::UrlRedirectHandler> handler,
                                   const std::string                          &url)
{
    // Shared, so that a refusal made here reaches the host's handler even
    // when the handler object's copy is all that keeps it.
    const std::shared_ptr<vusp::UrlRedirectHandler> shared =
        kyrma::SharedPtrUtil::toShared(std::move(handler), d_allocator_p);
    kyrma::ManagedPtr<zukp::ScriptObject> handlerObject = zuki::FactoryUtil::create(
        d_engine_p, kyrma::ManagedPtrUtil::make<ScriptUrlRedirectHandler>(
                        d_allocator_p, d_engine_p,
                        kyrma::SharedPtrUtil::toManaged(shared, d_allocator_p),
                        d_allocator_p));
    KIVL_LOG_DEBUG << "Invoking registered loader for url: " << url;

    kemma::LocalSequentialAllocator<256> argumentArena;
    const kemd::Datum arguments[] = {kemd::Datum::copyString(url, &argumentArena),
                                     zuku::DatumUtil::createScriptObject(handlerObject.get())};
    kemma::LocalSequentialAllocator<512> contextArena;
    zukt::CallContext                    context(&contextArena);
    const kemd::Datum value =
        zuku::CallUtil::callFunction(d_function.get(), 2, &context, arguments, &argumentArena);
    kemd::ManagedDatum result;
    zuku::CallUtil::takeResult(&context, value, &result);
    if (result.datum().type() == kemd::Datum::e_ERROR) {
        std::ostringstream printed;
        result.datum().print(printed, 0, -1);
        KIVL_LOG_ERROR << "Error invoking script URL redirector: " << printed.str();
        shared->fail();
    }
}

}  // namespace vusa
