#ifndef INCLUDED_GAXA_TIMEUTILADAPTER
#define INCLUDED_GAXA_TIMEUTILADAPTER

// The kernel module's "TimeUtil" object: scripts read a monotonic clock and
// the process's CPU times.  A time is a pair [seconds, nanoseconds] of
// INTEGER64s, a count t of nanoseconds split as t / 1e9 (truncating) and
// the rest.  Methods, in blueprint order (no class name, no arguments):
// - getAllTimers(): {"system", "user", "wall"}: the CPU times from one
//   reading, then the clock as "getTimer";
// - getProcessSystemTimer(), getProcessUserTimer(): one CPU time;
// - getProcessTimers(): {"system", "user"} from one reading;
// - getTimer(): the monotonic clock from an arbitrary origin.
// A CPU-time query that fails gives 0.  The adapter keeps no state.
//
// Thread safety: the script thread.
//
//   module->addObjectValue(
//       "TimeUtil", gaxa::TimeUtilAdapter::create(engine, allocator).get());

#include <zuki_adaptedobject.h>

#include <kemd_datum.h>
#include <kyrma_managedptr.h>

#include <cstdint>


namespace gaxa {

class TimeUtilAdapter
: public zuki::AdaptedObject<TimeUtilAdapter, TimeUtilAdapter> {
  public:
    explicit TimeUtilAdapter(zukp::Engine     *engine,
                             kyrma::Allocator *basicAllocator = nullptr);

    // A new "TimeUtil" script object, its storage from `allocator` (null:
    // the default).  An engine that cannot wrap it ends the process.
    static kyrma::ManagedPtr<zukp::ScriptObject> create(
                                                 zukp::Engine     *engine,
                                                 kyrma::Allocator *allocator);

    // The pair [nanoseconds / 1e9, rest] from `allocator`.
    static kemd::Datum makePair(std::int64_t      nanoseconds,
                                kyrma::Allocator *allocator);

    // ---- script methods
    kemd::Datum getAllTimers(zukt::CallContext *context) const;
    kemd::Datum getProcessSystemTimer(zukt::CallContext *context) const;
    kemd::Datum getProcessTimers(zukt::CallContext *context) const;
    kemd::Datum getProcessUserTimer(zukt::CallContext *context) const;
    kemd::Datum getTimer(zukt::CallContext *context) const;

    static void blueprint(zukt::Blueprint *blueprint);
};

}  // namespace gaxa

#endif
