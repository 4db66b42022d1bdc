#ifndef INCLUDED_GAXA_PROCESSHANDLEADAPTER
#define INCLUDED_GAXA_PROCESSHANDLEADAPTER

// The script class "ProcessHandleAdapter": a handle on an operating-system
// process for scripts, over an owned `mefp::ProcessHandle`.  Members, in
// this order: "dispose", "terminate", "id", "state" (0 invalid, 1 running,
// 2 terminated), "exitCode" (null until terminated), "setTerminationCallback",
// "standardError", "standardInput", "standardOutput".
//
// Exit notification: the process handle reports the exit on a system wait
// thread; the adapter only dispatches it through a managed event
// dispatcher over the application's dispatcher, and on the script thread
// calls the function set with "setTerminationCallback" once, with (this
// handle's script object, the exit code or null).  An error thrown there is
// logged at ERROR ("Unhandled error notifying pid <id> of termination:
// <text>").  A handle that is invalid, or a function set after the exit,
// is never called.
//
// Exit codes are those of the process handle: the child's status, 9 after
// "terminate", 128 + the signal number for a child ended by a signal, and
// 0xFFFFFFFF for a process that is not this program's child; they reach
// scripts as integers (a code beyond the 32-bit range as a 64-bit one).
//
// Streams: each stream property gives, on every read, the same
// "StreamBuffer" object over the parent's end of the child's pipe (null
// when that stream was not redirected).  The stream buffer is a
// `kems::FdStreamBuf` in text mode (CR LF read as LF, a byte 26 ends the
// input, LF written as CR LF), writable for standard input only, and does
// not close the descriptor: the process handle owns it and closes it at
// dispose, when every live stream object lets go of it first (its output
// flushed; later reads find the end, writes fail), so that it never reads
// or writes whatever file later gets the same descriptor number.  The descriptor is switched to blocking mode first, so that a
// script read waits for the child's output instead of taking an empty pipe
// for its end.
//
// dispose (idempotent): closes the process handle (no exit wait after it),
// detaches the dispatcher (a queued notification is dropped), forgets the
// callback and the cached streams, marks the adapter disposed, leaves the
// registry and destroys the handle.  Stream objects already handed out
// live on; their descriptor is closed.  Log category
// "GAXA.PROCESSHANDLEADAPTER".
//
// Thread safety: the script thread; the wait thread only dispatches.
//
//   kyrma::ManagedPtr<zukp::ScriptObject> p =
//       gaxa::ProcessHandleAdapter::create(engine, allocator,
//                                          std::move(handle), &registry,
//                                          &dispatcher, &objectFactory);
//   // script: p.setTerminationCallback(function (h, code) { ... });

#include <zuki_adaptedobject.h>

#include <kemd_datum.h>
#include <kyrma_managedptr.h>

#include <memory>
#include <memory_resource>
#include <vector>

namespace mefm {
class ManagedEventDispatcher;
}
namespace mefp {
class EventDispatcher;
class ProcessHandle;
class ProcessHandleFactory;
}
namespace zuki {
class ObjectFactory;
}

namespace gaxa {

class ProcessHandleAdapter
: public zuki::AdaptedObject<ProcessHandleAdapter, mefp::ProcessHandle> {
  public:
    // An adapter owning `*handle` (moved from), added to `registry` (null:
    // none), notifying through `dispatcher` and making its stream objects
    // with `objectFactory` (both outlive the adapter); memory from
    // `basicAllocator` (null: the default).
    ProcessHandleAdapter(zukp::Engine                           *engine,
                         kyrma::ManagedPtr<mefp::ProcessHandle> *handle,
                         zukp::DisposablesRegistry              *registry,
                         mefp::EventDispatcher                  *dispatcher,
                         zuki::ObjectFactory                    *objectFactory,
                         kyrma::Allocator *basicAllocator = nullptr);

    // Disposes first.
    ~ProcessHandleAdapter() override;

    // A new "ProcessHandleAdapter" script object over `handle`; the
    // process ends when the engine cannot wrap it.
    static kyrma::ManagedPtr<zukp::ScriptObject> create(
                              zukp::Engine                          *engine,
                              kyrma::Allocator                      *allocator,
                              kyrma::ManagedPtr<mefp::ProcessHandle> handle,
                              zukp::DisposablesRegistry             *registry,
                              mefp::EventDispatcher                 *dispatcher,
                              zuki::ObjectFactory                   *objectFactory);

    // The "ProcessHandle" constructor: `new ProcessHandle(pid)` opens the
    // existing process through `factory` (each call's handle from
    // `allocator`) and wraps an adapter over it; a factory that gives no
    // handle fails the call with code 1 "Cannot open process <id>".  Null
    // when the engine cannot make the function.
    static zukp::ScriptObject *constructor(
                                 zukp::Engine               *engine,
                                 kyrma::Allocator           *allocator,
                                 mefp::ProcessHandleFactory *factory,
                                 zukp::DisposablesRegistry  *registry,
                                 mefp::EventDispatcher      *dispatcher,
                                 zuki::ObjectFactory        *objectFactory);

    static void blueprint(zukt::Blueprint *blueprint);

    // ---- script members
    void        terminate(zukt::CallContext *context);
    int         id() const;
    int         state() const;
    kemd::Datum exitCode(zukt::CallContext *context) const;
    void        setTerminationCallback(const zuku::Reader &callback);
    kemd::Datum standardError();
    kemd::Datum standardInput();
    kemd::Datum standardOutput();

    // Runs the termination callback (script thread; see above).
    void handleTermination();

    void dispose() override;
    void getReferences(
                  std::pmr::vector<zukp::ScriptObject *> *references) override;

  private:
    enum Stream { e_ERROR, e_INPUT, e_OUTPUT };

    kemd::Datum stream(kemd::Datum *cache, Stream which);

    class PipeStreamBuf;

    std::shared_ptr<mefm::ManagedEventDispatcher> d_dispatcher;
    zuki::ObjectFactory                          *d_objectFactory_p;
    kemd::Datum                                   d_standardError;
    kemd::Datum                                   d_standardInput;
    kemd::Datum                                   d_standardOutput;
    zukp::ScriptObject                           *d_terminationCallback_p;
    // Each stream buffer handed out, null once it is gone.
    std::pmr::vector<std::shared_ptr<PipeStreamBuf *>> d_links;
};

}  // namespace gaxa

#endif
