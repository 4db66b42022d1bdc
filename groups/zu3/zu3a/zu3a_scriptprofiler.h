#ifndef INCLUDED_ZU3A_SCRIPTPROFILER
#define INCLUDED_ZU3A_SCRIPTPROFILER

// The engine's profiler behind integer keys: starting a profile returns a
// new key, stopping it by that key returns the profile value (top-down
// tree, see `zu3u::ProfileUtil`).  Callers never see the title under which
// the engine records: it is "zu3a::ScriptProfiler:" followed by the
// instance number (from a process-wide count of constructions, from 0),
// a colon and the key, so that profiles of different instances and keys
// never collide.  Keys count from 0 and are never handed out again by the
// same instance.  Destruction discards every profile still running, in
// key order, and reports nothing.
//
// Thread safety: the script thread only (neither the instance count nor
// the keys are locked).
//
//   zu3a::ScriptProfiler profiler(allocator);
//   kemd::Datum key = profiler.startProfiling(&context);
//   kemd::Datum profile = profiler.stopProfiling(&context, key.theInteger(),
//                                                userData);

#include <zukp_scriptprofiler.h>

#include <memory_resource>
#include <set>
#include <string>

namespace kyrma {
class Allocator;
}

namespace zu3a {

class ScriptProfiler : public zukp::ScriptProfiler {
  public:
    // `basicAllocator` null: the default.
    explicit ScriptProfiler(kyrma::Allocator *basicAllocator = nullptr);
    ScriptProfiler(const ScriptProfiler &)            = delete;
    ScriptProfiler &operator=(const ScriptProfiler &) = delete;

    // Discards the profiles still running.
    ~ScriptProfiler() override;

    // Starts a profile; returns its INTEGER key (never fails).
    kemd::Datum startProfiling(kemd::ManagedDatum *result) override;
    using zukp::ScriptProfiler::startProfiling;

    // Stops the profile `key` into `result`: the profile value with a copy
    // of `userData`, or {1, "script profile key not found"} for a key not
    // running here, or the engine's error; the key is gone either way.
    kemd::Datum stopProfiling(kemd::ManagedDatum *result,
                              int                 key,
                              const kemd::Datum  &userData) override;
    using zukp::ScriptProfiler::stopProfiling;

    // The engine title of `key`.
    std::string profileTitle(int key) const;

    int instanceId() const { return d_instanceId; }

  private:
    kyrma::Allocator  *d_allocator_p;
    int                d_instanceId;
    int                d_nextKey;
    std::pmr::set<int> d_runningKeys;
};

}  // namespace zu3a

#endif
