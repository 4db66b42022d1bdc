#ifndef INCLUDED_GAXA_PROCESSCREATORADAPTER
#define INCLUDED_GAXA_PROCESSCREATORADAPTER

// The script class "gaxa::ProcessCreatorAdapter": scripts start child
// processes through the application's `mefp::ProcessCreator` (lent) and
// get each as a "ProcessHandleAdapter" object.
//
// Members, in this order:
// - createProcess(args, options): args is an array of strings (program
//   first; the creator joins them with single blanks, adding no quotes);
//   options is read only when it is an object (a plain object or a map):
//   a truthy "enableIoRedirection" redirects all three standard streams,
//   otherwise each of "redirectStandardOutput", "redirectStandardInput"
//   and "redirectStandardError" redirects its stream when truthy; a truthy
//   "platformOptions" is deep-copied (a value that cannot be copied fails
//   the call, and nothing starts) and handed to the creator.  A process
//   that cannot be started gives null, not an error (the creator logs
//   why).  The handle gets this adapter's engine, registry, dispatcher,
//   object factory and allocator.
// - platform (read-only): the creator's platform name ("windows").
// After dispose every call fails with code 2; handles made earlier live on.
//
// Thread safety: the script thread.
//
//   kyrma::ManagedPtr<zukp::ScriptObject> p =
//       gaxa::ProcessCreatorAdapter::create(engine, allocator, &registry,
//                                           &creator, &dispatcher, &factory);
//   // script: var h = processCreator.createProcess(['/bin/true'], {});

#include <zuki_adaptedobject.h>

#include <kemd_datum.h>
#include <kyrma_managedptr.h>

#include <memory_resource>
#include <string>
#include <vector>

namespace mefp {
class EventDispatcher;
class ProcessCreator;
}
namespace zuki {
class ObjectFactory;
}

namespace gaxa {

class ProcessCreatorAdapter
: public zuki::AdaptedObject<ProcessCreatorAdapter, mefp::ProcessCreator> {
  public:
    // An adapter lending `processCreator`, `dispatcher` and
    // `objectFactory` (all outlive it and every handle it makes), added to
    // `registry` (null: none); memory from `basicAllocator` (null: the
    // default).
    ProcessCreatorAdapter(zukp::Engine              *engine,
                          zukp::DisposablesRegistry *registry,
                          mefp::ProcessCreator      *processCreator,
                          mefp::EventDispatcher     *dispatcher,
                          zuki::ObjectFactory       *objectFactory,
                          kyrma::Allocator          *basicAllocator = nullptr);

    // A new "gaxa::ProcessCreatorAdapter" script object; the process ends
    // when the engine cannot wrap it.
    static kyrma::ManagedPtr<zukp::ScriptObject> create(
                                     zukp::Engine              *engine,
                                     kyrma::Allocator          *allocator,
                                     zukp::DisposablesRegistry *registry,
                                     mefp::ProcessCreator      *processCreator,
                                     mefp::EventDispatcher     *dispatcher,
                                     zuki::ObjectFactory       *objectFactory);

    static void blueprint(zukt::Blueprint *blueprint);

    // ---- script members
    kyrma::ManagedPtr<zukp::ScriptObject> createProcess(
                         zukt::CallContext                        *context,
                         const std::pmr::vector<std::pmr::string> &arguments,
                         const kemd::Datum                        &options);
    kemd::Datum platform(zukt::CallContext *context) const;

  private:
    mefp::EventDispatcher *d_dispatcher_p;
    zuki::ObjectFactory   *d_objectFactory_p;
};

}  // namespace gaxa

#endif
