#ifndef INCLUDED_TUKP_INSTRUMENTORGUARD
#define INCLUDED_TUKP_INSTRUMENTORGUARD

// Guards that close an instrumentor scope on every path out of an
// instrumented operation, unwinding included.
//
// `InstrumentorGuard` holds an instrumentor whose scope is open; its
// destructor calls `end`.  An operation opens its scope, arms a guard, does
// its work and, on the normal path, may disarm the guard (`release`) and
// call `end` itself.  `OptionalInstrumentorGuard` is the same for a scope
// that may not have been opened (a null pointer): the transaction scopes,
// the "+" operations (tukp_instrumentorutil.h) and any other protocol whose
// scopes close with an `end()` (a recording session).
//
// Thread safety: the guarded operation's thread.
//
//   instrumentor->begin("insertRows");
//   tukp::InstrumentorGuard scope(instrumentor);
//   insert(rows);   // a throw still closes the scope
//
//   tukp::OptionalInstrumentorGuard optional(
//       tukp::InstrumentorUtil::beginConditional(instrumentor, "+getAddRowNumber"));

#include <tukp_instrumentor.h>

namespace tukp {

template <class SCOPE = Instrumentor>
class OptionalInstrumentorGuard {
  public:
    // Calls `scope->end()` at destruction unless `scope` is null.
    explicit OptionalInstrumentorGuard(SCOPE *scope)
    : d_scope_p(scope)
    {}

    OptionalInstrumentorGuard(const OptionalInstrumentorGuard &) = delete;
    OptionalInstrumentorGuard &operator=(const OptionalInstrumentorGuard &) =
        delete;

    ~OptionalInstrumentorGuard()
    {
        if (d_scope_p) {
            d_scope_p->end();
        }
    }

    // Disarms the guard and returns the scope's owner (null when none).
    SCOPE *release()
    {
        SCOPE *scope = d_scope_p;
        d_scope_p    = nullptr;
        return scope;
    }

  private:
    SCOPE *d_scope_p;
};

class InstrumentorGuard : public OptionalInstrumentorGuard<Instrumentor> {
  public:
    // Closes the scope open on `instrumentor` at destruction (nothing for a
    // null one: a table whose instrumentation is off opened none);
    // `release` disarms it.
    explicit InstrumentorGuard(Instrumentor *instrumentor)
    : OptionalInstrumentorGuard<Instrumentor>(instrumentor)
    {}
};

}  // namespace tukp

#endif
