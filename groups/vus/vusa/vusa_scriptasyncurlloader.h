#ifndef INCLUDED_VUSA_SCRIPTASYNCURLLOADER
#define INCLUDED_VUSA_SCRIPTASYNCURLLOADER

// A URL loader served by a script function.  For each load the web toolkit
// host asks of it, the function is called with two arguments and no
// 'this': the request object (`vusa::UrlRequestUtil::toDatum`) and a new
// "AsyncUrlLoadHandlerAdapter" that holds the host's handler; the script
// answers through that object whenever it likes, and the return value is
// ignored.  A function that throws is not reported here (the call utility
// decides what a script exception logs) and the load stays unanswered
// until the handler object answers or goes.
//
// The loader runs the function's release operation (the deleter of the
// managed pointer it was given) when it is destroyed.
//
// Thread safety: the script thread only; the toolkit host calls `load`
// synchronously there.
//
//   registry.registerScriptLoader(kyrma::ManagedPtrUtil::make<vusa::ScriptAsyncUrlLoader>(
//       a, engine, std::move(function), &objectFactory, a), pattern, owner);

#include <vusp_urlloader.h>

#include <kyrma_managedptr.h>

namespace zuki {
class ObjectFactory;
}
namespace zukp {
class Engine;
class ScriptObject;
}

namespace vusa {

class ScriptAsyncUrlLoader : public vusp::UrlLoader {
  public:
    // A loader calling `function` on `engine`; `objectFactory` makes the
    // request bodies' `Blob`s; handler objects come from `basicAllocator`
    // (null: the default).  Neither the engine nor the factory is owned.
    ScriptAsyncUrlLoader(zukp::Engine                         *engine,
                         kyrma::ManagedPtr<zukp::ScriptObject> function,
                         zuki::ObjectFactory                  *objectFactory,
                         kyrma::Allocator                     *basicAllocator = nullptr);
    ScriptAsyncUrlLoader(const ScriptAsyncUrlLoader &)            = delete;
    ScriptAsyncUrlLoader &operator=(const ScriptAsyncUrlLoader &) = delete;

    // Runs the function's release operation.
    ~ScriptAsyncUrlLoader() override;

    // Calls the function with the request and a new handler object that
    // takes over `handler`; logs "Invoking registered loader" (TRACE).
    void load(kyrma::ManagedPtr<vusp::UrlLoadHandler> handler,
              const vust::URLRequest                 &request) override;

  private:
    zukp::Engine                         *d_engine_p;
    kyrma::ManagedPtr<zukp::ScriptObject> d_function;
    zuki::ObjectFactory                  *d_objectFactory_p;
    kyrma::Allocator                     *d_allocator_p;
};

}  // namespace vusa

#endif
