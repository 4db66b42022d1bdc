#include <vusa_scripturlredirecthandler.h>

#include <zukt_blueprint.h>

#include <string>
#include <utility>

namespace vusa {

ScriptUrlRedirectHandler::ScriptUrlRedirectHandler(
                            zukp::Engine                               *engine,
                            kyrma::ManagedPtr<vusp::UrlRedirectHandler> handler,
                            kyrma::Allocator                           *basicAllocator)
: AdaptedObject(engine, nullptr, basicAllocator)
, d_answered(false)
{
    setNative(std::move(handler));
}

void ScriptUrlRedirectHandler::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("ScriptUrlRedirectHandler");
    blueprint->addMethod("redirectTo", bindAdapterMethod(&ScriptUrlRedirectHandler::redirectTo));
    blueprint->addMethod("fail", bindAdapterMethod(&ScriptUrlRedirectHandler::fail));
}

void ScriptUrlRedirectHandler::scriptObjectCollected()
{
    // A dropped question is refused rather than left pending; once the
    // object was disposed its handler is gone and nobody waits for it.
    if (!d_answered && native()) {
        native()->fail();
    }
}

void ScriptUrlRedirectHandler::redirectTo(std::string_view url)
{
    if (vusp::UrlRedirectHandler *handler = native()) {
        handler->redirectTo(std::string(url));
    }
    d_answered = true;
}

void ScriptUrlRedirectHandler::fail()
{
    if (vusp::UrlRedirectHandler *handler = native()) {
        handler->fail();
    }
    d_answered = true;
}

}  // namespace vusa
