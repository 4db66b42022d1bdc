#ifndef INCLUDED_VUSA_SCRIPTURLREDIRECTOR
#define INCLUDED_VUSA_SCRIPTURLREDIRECTOR

// A URL redirector served by a script function.  For each URL the web
// toolkit host asks about, the function is called with two arguments and
// no 'this': the URL (a string) and a new "ScriptUrlRedirectHandler" that
// holds the host's handler; the script names the new URL or refuses
// through that object, at once or later.
//
// A function that throws refuses the redirect at once: ERROR "Error
// invoking script URL redirector: " with the error printed on one line,
// and one `fail` straight on the host's handler.  That refusal does not go
// through the handler object, which stays unanswered, so its dispose hook
// refuses once more; the host's handler carries out every call.  Any
// value the function returns is ignored.
//
// The host's handler lives as long as the handler object holds it.  The
// redirector runs the function's release operation (the deleter of the
// managed pointer it was given) when it is destroyed.
//
// Thread safety: the script thread only; the toolkit host calls
// `redirect` synchronously there.
//
//   registry.registerScriptRedirector(kyrma::ManagedPtrUtil::make<vusa::ScriptUrlRedirector>(
//       a, engine, std::move(function), a), pattern, owner);

#include <vusp_urlredirector.h>

#include <kyrma_managedptr.h>

#include <string>

namespace kyrma {
class Allocator;
}
namespace zukp {
class Engine;
class ScriptObject;
}

namespace vusa {

class ScriptUrlRedirector : public vusp::UrlRedirector {
  public:
    // A redirector calling `function` on `engine` (not owned); handler
    // objects come from `basicAllocator` (null: the default).
    ScriptUrlRedirector(zukp::Engine                         *engine,
                        kyrma::ManagedPtr<zukp::ScriptObject> function,
                        kyrma::Allocator                     *basicAllocator = nullptr);
    ScriptUrlRedirector(const ScriptUrlRedirector &)            = delete;
    ScriptUrlRedirector &operator=(const ScriptUrlRedirector &) = delete;

    // Runs the function's release operation.
    ~ScriptUrlRedirector() override;

    // Logs "Invoking registered loader for url: " and `url` (DEBUG), then
    // calls the function with `url` and a new handler object holding
    // `handler`; a throw refuses at once (see above).
    void redirect(kyrma::ManagedPtr<vusp::UrlRedirectHandler> handler,
                  const std::string                          &url) override;

  private:
    zukp::Engine                         *d_engine_p;
    kyrma::ManagedPtr<zukp::ScriptObject> d_function;
    kyrma::Allocator                     *d_allocator_p;
};

}  // namespace vusa

#endif
