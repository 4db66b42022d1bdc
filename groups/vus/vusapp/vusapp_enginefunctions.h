#ifndef INCLUDED_VUSAPP_ENGINEFUNCTIONS
#define INCLUDED_VUSAPP_ENGINEFUNCTIONS

// The script-engine functions of the kernel module: a forced garbage
// collection, idle notifications asked for by scripts, heap snapshots to a
// file and CPU profiles stopped as data or to a file.
//
// The garbage-collection trigger kind (`vusapp::PerformanceUtil`) names
// what asks for a collection: a forced collection sets it to 3 "ForceGC"
// and an idle notification to 2 "JSIdle" for their duration, passing each
// change to the performance tools' "SetGCTriggerState" when it is loaded;
// the previous kind always comes back, also when a step throws.
//
// V8 does not promise ever to answer an idle notification with "done":
// the forced collection stops after `k_MAX_FORCED_IDLE_NOTIFICATIONS`
// notifications or `k_FORCED_IDLE_SECONDS`, whichever comes first.
//
// File failures come back as error datums (code 1) in the result, never
// logged: "Failed to open file" (the snapshot is still taken and kept),
// "Failed to write heap snapshot" (the partial file is deleted), "Failed
// to stringify results to JSON", "Failed to open profile file for
// writing", "Failed to write profile data" (the file is deleted).  A title
// that is not being profiled gives the profiler's "JavaScript CPU profiler
// not running" and no file.
//
// Each function works on the isolate of `engine` (a `zu3i::Engine`), or on
// the current isolate when `engine` is null or not a V8 engine; without an
// isolate the collection and notification functions do nothing (false).
//
// Logs to "VUSAPP.TERMINALAPPLICATION".  Thread safety: the script thread.
//
//   vusapp::EngineFunctions::forceGarbageCollection(engine);
//   kemd::ManagedDatum result(allocator);
//   vusapp::EngineFunctions::serializeHeapSnapshot(engine, &result, "/tmp/h.json", "t");

#include <optional>
#include <string_view>

namespace kemd {
class Datum;
class ManagedDatum;
}
namespace zukp {
class Engine;
}

namespace vusapp {

struct EngineFunctions {
    static constexpr int    k_DEFAULT_IDLE_HINT_MS          = 1000;
    static constexpr int    k_MAX_FORCED_IDLE_NOTIFICATIONS = 16;
    static constexpr double k_FORCED_IDLE_SECONDS           = 5.0;

    // ERROR "Starting costly forced garbage-collection cycle!", a
    // low-memory notification, idle notifications with the hint 1000 ms
    // until one answers true (bounded, see above), ERROR "Finished costly
    // forced garbage-collection cycle!"; the trigger kind is "ForceGC"
    // meanwhile.
    static void forceGarbageCollection(zukp::Engine *engine);

    // One idle notification with `hintMs` (1000 when empty), the trigger
    // kind "JSIdle" meanwhile, TRACE "Starting idle notification" and
    // "Completed idle notification (1|0)"; V8's answer.
    static bool idleNotification(zukp::Engine *engine, std::optional<int> hintMs);

    // Takes a heap snapshot titled `title` and writes it as JSON to `path`
    // (truncated); `*result` is null, or the error (see above).
    static void serializeHeapSnapshot(zukp::Engine       *engine,
                                      kemd::ManagedDatum *result,
                                      std::string_view    path,
                                      std::string_view    title);

    // (engine, hint in ms) -> V8's answer: what sends an idle notification.
    typedef bool (*IdleNotifier)(zukp::Engine *engine, int hintMs);

    // Replaces the idle notification (tests) and returns the previous one;
    // null: V8's `IdleNotificationDeadline`, the hint added to the
    // platform's monotonic time.
    static IdleNotifier setIdleNotifier(IdleNotifier notifier);

    // The heap profiler forgets every snapshot.
    static void deleteAllHeapSnapshots(zukp::Engine *engine);

    // Starts the CPU profile `title` (`zu3u::ProfileUtil`).
    static void startCpuProfiler(std::string_view title);

    // Stops the profile `title`: its map (root chosen by `bottomUp`,
    // `userData` copied in) in `*result`, or the profiler's error.
    static void stopCpuProfilerAsData(kemd::ManagedDatum *result,
                                      std::string_view    title,
                                      const kemd::Datum  &userData,
                                      bool                bottomUp);

    // The same, written as JSON to `path`; `*result` null or the error.
    static void stopCpuProfilerToFile(kemd::ManagedDatum *result,
                                      std::string_view    title,
                                      const kemd::Datum  &userData,
                                      bool                bottomUp,
                                      std::string_view    path);
};

}  // namespace vusapp

#endif
