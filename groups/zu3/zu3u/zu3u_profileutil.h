#ifndef INCLUDED_ZU3U_PROFILEUTIL
#define INCLUDED_ZU3U_PROFILEUTIL

// Starts and stops the engine's CPU profiles by title and turns a finished
// profile into a profile value: a MAP with owned keys, entries in this
// order: "majorVersion" (3), "minorVersion" (16), "rootType" ("bottomUp"
// or "topDown"), "userData" (a deep copy of the caller's), "title", "uid"
// (from a process-wide counter) and "head" (the root node value of
// `zu3u::ProfileTree`).
//
// All profiles of a process share one name space of titles per isolate and
// one count of running profiles.  A start that the engine reports as new
// counts one; starting a title that already runs records nothing and
// counts nothing.  Stopped profiles stay with the engine until the count
// falls to 0, when all of them are deleted at once.  Each isolate gets one
// CPU profiler on first use, sampling every `k_SAMPLING_INTERVAL_US`; the
// engine drops it with the isolate's last engine (`releaseIsolateData`).
//
// Requires: the script thread of the current isolate (entered).
//
//   zu3u::ProfileUtil::startProfiling("main");
//   ...
//   kemd::Datum profile = zu3u::ProfileUtil::stopProfiling(
//                             &context, "main", userData, false);

#include <string_view>

namespace kemd {
class Datum;
class ManagedDatum;
}
namespace v8 {
class Isolate;
}
namespace zukt {
class CallContext;
}

namespace zu3u {

struct ProfileUtil {
    // Microseconds between two samples of every profiler made here.
    static constexpr int k_SAMPLING_INTERVAL_US = 1000;

    // Starts a CPU profile titled `title` on the current isolate.
    static void startProfiling(std::string_view title);

    // Stops the profile `title`: its profile value (top-down tree, or
    // bottom-up when `bottomUp`) in the context's allocator; nil with
    // {1, "JavaScript CPU profiler not running"} stored in `context` when no
    // profile of that title runs.
    static kemd::Datum stopProfiling(zukt::CallContext *context,
                                     std::string_view   title,
                                     const kemd::Datum &userData,
                                     bool               bottomUp);

    // The same into `result` (its previous value destroyed): the profile
    // value in its allocator, or the ERROR datum; returns the held value.
    static kemd::Datum stopProfiling(kemd::ManagedDatum *result,
                                     std::string_view    title,
                                     const kemd::Datum  &userData,
                                     bool                bottomUp);

    // Stops the profile `title` and keeps nothing.
    static void discardProfiling(std::string_view title);

    // The number of running profiles (all isolates).
    static int numRunningProfiles();

    // Drops the CPU profiler of `isolate` and the stopped profiles it still
    // keeps; nothing for an isolate without one.
    static void releaseIsolateData(v8::Isolate *isolate);
};

}  // namespace zu3u

#endif
