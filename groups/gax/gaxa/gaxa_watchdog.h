#ifndef INCLUDED_GAXA_WATCHDOG
#define INCLUDED_GAXA_WATCHDOG

// The script class "Watchdog": lets scripts drive the process watchdog
// (`mefm::Watchdog`, owned by the application shell) while they know long
// work is in progress.  The adapter only lends the watchdog: disposing or
// collecting it leaves the watchdog, its stages and its thread running.
// It enters no disposables registry.
//
// Script members, in blueprint order:
// - ping(): the count starts again from zero (`mefm::Watchdog::ping`).
// - timeout (read-only): stage 0's interval in seconds (seconds plus
//   nanoseconds / 1e9); 0 when there is no stage 0.
// - pause(), resume(): freeze the count, and let it go on from where it
//   stood.
// - setTimeout(milliseconds): stage 0's interval becomes ms / 1000 seconds
//   and (ms % 1000) x 1,000,000 nanoseconds (truncating, a negative value
//   stays negative); the count restarts even when there is no stage 0.
// Every member of a disposed adapter fails with code 2.
//
// Requires: the watchdog outlives every call.  Thread safety: the script
// thread; the watchdog's own thread reads what these calls write.
//
//   kyrma::ManagedPtr<zukp::ScriptObject> object =
//       gaxa::Watchdog::create(engine, allocator, &watchdog);
//   module->addObjectValue("watchdog", object.get());

#include <zuki_adaptedobject.h>

#include <kyrma_managedptr.h>

namespace kyrs {
class TimeInterval;
}
namespace mefm {
class Watchdog;
}

namespace gaxa {

class Watchdog : public zuki::AdaptedObject<Watchdog, mefm::Watchdog> {
  public:
    // An adapter lending `watchdog`; null allocator: the default.
    Watchdog(zukp::Engine     *engine,
             mefm::Watchdog   *watchdog,
             kyrma::Allocator *basicAllocator = nullptr);

    // A new "Watchdog" script object over `watchdog`, its storage from
    // `allocator` (null: the default).  An engine that cannot wrap it ends
    // the process (`zuki::FactoryUtil::create`).
    static kyrma::ManagedPtr<zukp::ScriptObject> create(
                                            zukp::Engine     *engine,
                                            kyrma::Allocator *allocator,
                                            mefm::Watchdog   *watchdog);

    // The interval `milliseconds` stands for (truncating division).
    static kyrs::TimeInterval intervalFromMilliseconds(int milliseconds);

    // ---- script members
    double timeout() const;
    void   setTimeout(int milliseconds);

    static void blueprint(zukt::Blueprint *blueprint);
};

}  // namespace gaxa

#endif
