#ifndef INCLUDED_TUKP_INSTRUMENTORUTIL
#define INCLUDED_TUKP_INSTRUMENTORUTIL

// The process-wide context-instrumentation flag and the scopes whose
// opening depends on it.  The flag is false at program start; the data
// layer's data-model context sets it when it is constructed, and from then
// on:
// - transactions are instrumented as a "beginTransaction" scope around the
//   outermost `beginTransaction` call and an "endTransaction" scope around
//   the outermost `endTransaction` call; while the flag is clear, one
//   "transaction" scope spans the whole transaction instead, from the
//   outermost begin to the matching outermost end;
// - operations whose names begin with "+" are not instrumented.
//
// A table's transaction, with `OptionalInstrumentorGuard`
// (tukp_instrumentorguard.h) closing the scopes each call returns:
//
//   // outermost beginTransaction:
//   tukp::OptionalInstrumentorGuard call(
//       tukp::InstrumentorUtil::beginTransactionScope(d_instrumentor_p));
//   // outermost endTransaction, around building and emitting the event:
//   tukp::OptionalInstrumentorGuard call(
//       tukp::InstrumentorUtil::endTransactionScope(d_instrumentor_p));
//
// Requires: the flag does not change while a transaction is open (the
// context sets it before any of its tables exists).  Thread safety: the
// flag may be read and written from any thread; the instrumentors belong
// to their tables' thread.

#include <tukp_instrumentor.h>

#include <atomic>

namespace tukp {

struct InstrumentorUtil {
    // Whether a data-model context exists (the flag).  Inline, as is
    // `beginConditional`: a keyed table asks on every lookup, and the calls
    // cost more than the test.
    static bool isContextInstrumentation()
    {
        return s_contextInstrumentation.load(std::memory_order_relaxed);
    }

    // Sets the flag to `value`.
    static void setContextInstrumentation(bool value);

    // Opens the scope `operation` on `instrumentor` unless the name begins
    // with "+" and the flag is set; returns the instrumentor whose scope
    // was opened, or null.
    static Instrumentor *beginConditional(Instrumentor *instrumentor,
                                          const char   *operation)
    {
        if (operation[0] == '+' && isContextInstrumentation()) {
            return nullptr;
        }
        instrumentor->begin(operation);
        return instrumentor;
    }

    // For the outermost `beginTransaction`: with the flag set, opens
    // "beginTransaction" and returns `instrumentor`, whose scope closes at
    // the end of the call; with it clear, opens "transaction", which stays
    // open until `endTransactionScope`, and returns null.
    static Instrumentor *beginTransactionScope(Instrumentor *instrumentor);

    // For the outermost `endTransaction`: with the flag set, opens
    // "endTransaction"; returns `instrumentor`, whose scope (that one, or
    // the "transaction" scope) closes at the end of the call.
    static Instrumentor *endTransactionScope(Instrumentor *instrumentor);

  private:
    static std::atomic<bool> s_contextInstrumentation;
};

}  // namespace tukp

#endif
