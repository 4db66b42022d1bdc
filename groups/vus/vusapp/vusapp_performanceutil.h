#ifndef INCLUDED_VUSAPP_PERFORMANCEUTIL
#define INCLUDED_VUSAPP_PERFORMANCEUTIL

// The script host's memory and garbage-collection instrumentation: a
// process-wide snapshot of the engine's heap statistics with the time it was
// taken, a timed log record for every collection (what it freed, what asked
// for it), the text of the latest script call stack for crash logs, and the
// report texts on V8 heap, system memory and process memory.  The
// character-buffer variants use only the caller's buffer, so crash and
// out-of-memory paths can call them.
//
// The GC trigger kind lives here: the one process-wide integer naming what
// asked for the running collection (0 "V8Engine", 1 "MessagePumpIdle",
// 2 "JSIdle", 3 "ForceGC", any other "Unknown"); whoever asks for a
// collection sets it and restores it afterwards.
//
// Requires: V8 is initialised before `collectV8HeapStatistics` (and so the
// GC hook) is called; the reports need nothing.
//
// Thread safety: the GC hook, the stack-frame hook and
// `collectV8HeapStatistics` on the script thread; the reports from any
// thread, reading the process-wide values without a lock (a report may mix
// two snapshots).
//
//   kyrs::Stopwatch stopwatch;
//   zu3i::Engine::setGCHook([&](auto type, auto part) {
//       vusapp::PerformanceUtil::onGcEvent(&stopwatch, type, part);
//   });

#include <zu3i_engine.h>

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string_view>

namespace kemt {
class Datetime;
}
namespace kyrs {
class Stopwatch;
}
namespace zukt {
class StackFrame;
}

namespace vusapp {

struct PerformanceUtil {
    // The engine's heap figures in bytes, in the engine's order.
    struct HeapStatistics {
        std::uint64_t totalHeapSize = 0;
        std::uint64_t totalHeapSizeExecutable = 0;
        std::uint64_t totalPhysicalSize = 0;
        std::uint64_t usedHeapSize = 0;
        std::uint64_t heapSizeLimit = 0;
    };

    // Where the heap figures come from: loads `*result` and returns true,
    // or returns false when no engine is there to ask.
    typedef bool (*HeapStatisticsSource)(HeapStatistics *result);

    // ---- Snapshot and hooks (script thread)

    // Takes the current isolate's heap statistics and stamps them with the
    // current UTC time; nothing without a current isolate.
    static void collectV8HeapStatistics();

    // The GC hook: times the collection, feeds the performance tools and
    // logs the collection's record (see the component's .cpp).
    static void onGcEvent(kyrs::Stopwatch          *stopwatch,
                          zu3i::Engine::GCHookType  type,
                          zu3i::Engine::GCHookPart  part);

    // The stack-frame hook: keeps the frames' text (one "    at ..." line
    // each) as the latest script stack, cut at 1,023 characters.
    static void recordScriptStack(const zukt::StackFrame *frames, int count);

    // ---- Reports (any thread)

    // The V8, system and process sections, each line flushed.
    static void formatV8Statistics(std::ostream &stream);

    // The V8 section and the latest script stack into `buffer`; never
    // writes more than `capacity` characters (the NUL included) and
    // returns the number of characters written before the NUL.
    static int printV8Performance(char *buffer, int capacity);

    // The commit and physical figures into `buffer`, bounded as above.
    static int printSystemPerformance(char *buffer, int capacity);

    // ---- The GC trigger kind

    static int  gcTriggerKind();
    static void setGCTriggerKind(int kind);

    // Sets the GC trigger kind for its lifetime and puts the previous one
    // back, also when the scope is left by an exception; each change also
    // reaches the performance tools (`SetGCTriggerState`) when they have it.
    class GCTriggerKindScope {
      public:
        explicit GCTriggerKindScope(int kind);
        ~GCTriggerKindScope();
        GCTriggerKindScope(const GCTriggerKindScope &)            = delete;
        GCTriggerKindScope &operator=(const GCTriggerKindScope &) = delete;

      private:
        static void set(int kind);

        int d_saved;
    };

    // "V8Engine", "MessagePumpIdle", "JSIdle", "ForceGC" or "Unknown".
    static const char *gcTriggerName(int kind);

    // ---- State, for reports and tests

    static HeapStatistics heapStatistics();
    static kemt::Datetime collectionTimestamp();
    static std::uint64_t  reportedHeapWatermark();
    static const char    *latestScriptStack();

    // Replaces where the heap figures come from (null: the current
    // isolate) and returns the previous source.  For tests.
    static HeapStatisticsSource setHeapStatisticsSource(HeapStatisticsSource source);

    // Puts every process-wide value back to its start.  For tests.
    static void resetForTesting();
};

}  // namespace vusapp

#endif
