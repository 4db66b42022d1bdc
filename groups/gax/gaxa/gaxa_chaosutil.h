#ifndef INCLUDED_GAXA_CHAOSUTIL
#define INCLUDED_GAXA_CHAOSUTIL

// The kernel module's "chaos" object (script class "gaxa::ChaosUtil"): a
// script asks for a failure on purpose, so that the crash, hang and leak
// handling of the process can be exercised.  Each method writes one FATAL
// record in "GAXA.CHAOSUTIL" first, then brings the failure about on the
// calling (script) thread:
// - corruptHeap(), corruptStack(), crash(), stackOverflow(): their records
//   ("Initiating heap corruption...", "Initiating stack corruption...",
//   "Initiating process crash...", "Initiating stack overflow..."), then
//   the process ends through its crash handling: SIGSEGV is raised on the
//   calling thread, so the installed fault handler (the crash reporter,
//   when set up) reports it; when that handler returns, the default action
//   of SIGSEGV ends the process.  No memory is written out of bounds: the
//   ending is the same, and nothing else in the process is damaged while
//   the report is written.
// - hang(): "Initiating process hang...", then the thread waits for ever.
// - leak(bytes): "Leaking <bytes> bytes...", then that many bytes come
//   from the leaks allocator and are never freed; the only method that
//   returns.  In sanitizer builds the block is marked for the leak
//   checker, as the leak is wanted.  When the memory cannot be had the
//   call fails with code 1 "Failed to leak <bytes> bytes" rather than
//   ending the process.
// Only these explicit calls bring a failure about: no argument, setting
// or other method leads to one; "leak"'s count must be an unsigned 32-bit
// integer (anything else is the binding layer's conversion error, with
// nothing logged or allocated).
//
// Allocators: the object's (the default when none is given), and the leaks
// allocator: that allocator's tag "d_leaksAllocator_p" while allocation
// tagging is on and it is a `mefp::TaggedAllocatorStore`, else the same.
//
// Thread safety: the script thread; the failures happen on the caller's.
//
//   gaxa::ChaosUtil::create(engine, allocator);   // as "chaos"

#include <zuki_adaptedobject.h>

#include <kyrma_managedptr.h>


namespace gaxa {

class ChaosUtil : public zuki::AdaptedObject<ChaosUtil, ChaosUtil> {
  public:
    // The signal the ending methods raise.
    static const int k_FATAL_SIGNAL;

    ChaosUtil(zukp::Engine *engine, kyrma::Allocator *basicAllocator = nullptr);

    // A new "gaxa::ChaosUtil" script object, its storage from `allocator`
    // (null: the default).  An engine that cannot wrap it ends the process.
    static kyrma::ManagedPtr<zukp::ScriptObject> create(
                                                 zukp::Engine     *engine,
                                                 kyrma::Allocator *allocator);

    // ---- script methods
    [[noreturn]] void corruptHeap();
    [[noreturn]] void corruptStack();
    [[noreturn]] void crash();
    [[noreturn]] void hang();
    void              leak(zukt::CallContext *context, unsigned int bytes);
    [[noreturn]] void stackOverflow();

    kyrma::Allocator *leaksAllocator() const { return d_leaksAllocator_p; }

    static void blueprint(zukt::Blueprint *blueprint);

  private:
    kyrma::Allocator *d_leaksAllocator_p;
};

}  // namespace gaxa

#endif
