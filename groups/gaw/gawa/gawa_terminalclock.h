#ifndef INCLUDED_GAWA_TERMINALCLOCK
#define INCLUDED_GAWA_TERMINALCLOCK

// The script class "TerminalClock": the time of the terminal's clock, the
// host link's `lazp::Clock`, which the adapter lends and never owns.  One
// method, `time()`: the clock's milliseconds since 1970-01-01 00:00 UTC as a
// number (arguments are ignored); nothing is cached.  It fails with code 1
// "uninitialized clock" when the adapter has no clock and "failed to get
// time" when the clock has none yet (before its first synchronisation);
// a later call may succeed.
//
// Thread safety: the script thread; the clock guards its own state.
//
//   kyrma::ManagedPtr<zukp::ScriptObject> clock =
//       gawa::TerminalClock::create(engine, allocator, hostEnvironment->clock());
//   module->addObjectValue("terminalClock", clock.get());

#include <zuki_adaptedobject.h>

#include <kyrma_managedptr.h>

namespace kemd {
class ManagedDatum;
}
namespace kyrma {
class Allocator;
}
namespace lazp {
class Clock;
}
namespace zukt {
class Blueprint;
}

namespace gawa {

class TerminalClock : public zuki::AdaptedObject<TerminalClock, lazp::Clock> {
  public:
    // Lends `clock` (may be null); null allocator: the default.
    TerminalClock(zukp::Engine *engine, lazp::Clock *clock, kyrma::Allocator *allocator = nullptr);

    // A new "TerminalClock" script object over `clock`.
    static kyrma::ManagedPtr<zukp::ScriptObject> create(zukp::Engine     *engine,
                                                        kyrma::Allocator *allocator,
                                                        lazp::Clock      *clock);

    // ---- script members
    double time(kemd::ManagedDatum *result);

    static void blueprint(zukt::Blueprint *blueprint);
};

}  // namespace gawa

#endif
