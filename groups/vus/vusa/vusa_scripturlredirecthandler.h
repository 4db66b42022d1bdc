#ifndef INCLUDED_VUSA_SCRIPTURLREDIRECTHANDLER
#define INCLUDED_VUSA_SCRIPTURLREDIRECTHANDLER

// The script class "ScriptUrlRedirectHandler": the script's end of one
// redirect question that the web toolkit put to a script URL redirector.
// It holds the host's `vusp::UrlRedirectHandler` for that question, and
// the script answers through it, at once or later:
//   redirectTo(url)   load `url` instead
//   fail()            refuse
// Each call is forwarded (also a second one) and marks the object
// answered; both return null.  A URL that is not a string fails with the
// binding layer's conversion error and forwards nothing.
//
// A script that drops the object unanswered gets the redirect refused:
// when the engine has collected the script object, or shuts down, the
// dispose hook calls `fail` once for an unanswered object (nothing for an
// answered one).  That hook neither marks the object disposed nor lets go
// of the host's handler, which lives until the object is destroyed; after
// an explicit `dispose` (handler released) the hook does nothing.
//
// Scripts cannot construct one: the script URL redirector makes one per
// question.
//
// Thread safety: the script thread only.
//
//   kyrma::ManagedPtr<zukp::ScriptObject> object = zuki::FactoryUtil::create(
//       engine, kyrma::ManagedPtrUtil::make<vusa::ScriptUrlRedirectHandler>(
//                   a, engine, std::move(handler), a));

#include <zuki_adaptedobject.h>

#include <vusp_urlredirecthandler.h>

#include <kyrma_managedptr.h>

#include <string_view>

namespace zukt {
class Blueprint;
}

namespace vusa {

class ScriptUrlRedirectHandler
: public zuki::AdaptedObject<ScriptUrlRedirectHandler, vusp::UrlRedirectHandler,
                             zukp::GarbageCollectable> {
  public:
    // An unanswered handler object of `engine` holding `handler`; memory
    // from `basicAllocator` (null: the default).
    ScriptUrlRedirectHandler(zukp::Engine                               *engine,
                             kyrma::ManagedPtr<vusp::UrlRedirectHandler> handler,
                             kyrma::Allocator *basicAllocator = nullptr);

    // The class description: `redirectTo`, then `fail`.
    static void blueprint(zukt::Blueprint *blueprint);

    // The dispose hook: `fail` on the held handler when unanswered and a
    // handler is still held; nothing else.
    void scriptObjectCollected() override;

    // ---- script members

    // Forwards to the held handler, then marks the object answered.
    void redirectTo(std::string_view url);
    void fail();

    bool isAnswered() const { return d_answered; }

  private:
    bool d_answered;
};

}  // namespace vusa

#endif
