#ifndef INCLUDED_ZU3A_PROFILER
#define INCLUDED_ZU3A_PROFILER

// The script object "Profiler": starts and stops CPU profiles under titles
// that the script chooses.  "startCpuProfiler"(title) starts one (no check
// for a title in use: the engine then records nothing new);
// "stopCpuProfielr"(title) (spelt so: it is the scripts' interface)
// returns the top-down profile value, or fails with code 1 "JavaScript CPU
// profiler not running".  Titles are shared with every other profiler of
// the engine, profiler collections included.  It keeps nothing between
// calls.
//
// Requires: the script thread.
//
//   kyrma::ManagedPtr<zukp::ScriptObject> profiler =
//                               zu3a::Profiler::createObject(engine, allocator);

#include <zuki_adaptedobject.h>

#include <kemd_datum.h>

#include <string_view>

namespace zukt {
class Blueprint;
class CallContext;
}

namespace zu3a {

class Profiler : public zuki::AdaptedObject<Profiler, Profiler,
                                            zukp::GarbageCollectable> {
  public:
    explicit Profiler(zukp::Engine     *engine,
                      kyrma::Allocator *basicAllocator = nullptr);

    // ---- script methods
    void        startCpuProfiler(std::string_view title);
    kemd::Datum stopCpuProfielr(zukt::CallContext *context,
                                std::string_view   title);

    static void blueprint(zukt::Blueprint *blueprint);

    // A new profiler object of `engine`, from the tagged allocator
    // "zu3a::Profiler" of `allocator` (null: the default).
    static kyrma::ManagedPtr<zukp::ScriptObject> createObject(
                                                zukp::Engine     *engine,
                                                kyrma::Allocator *allocator);
};

}  // namespace zu3a

#endif
