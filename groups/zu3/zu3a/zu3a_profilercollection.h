#ifndef INCLUDED_ZU3A_PROFILERCOLLECTION
#define INCLUDED_ZU3A_PROFILERCOLLECTION

// The script class "ProfilerCollection": a named group of CPU profilers
// that writes every finished profile as one line of compact JSON (the
// top-down profile value of `zu3u::ProfileUtil`, its "userData" the value
// given to "stopProfiler") to a file of its own, lines ending in CR LF.
//
// Script methods: "open"(name, flag, path) creates the file (which must
// not exist; the flag must be a boolean and changes nothing); "close"()
// discards the profiles still running, writes the line "{}" and closes
// the file; "startProfiler"(profilerName) starts the profile titled
// "<name>:<profilerName>" and returns its key; "stopProfiler"(key,
// userData) writes its line.  Keys keep counting across close and open.
// Failures (code 1): "ProfilerCollection already open", "File already
// exists at path", "Failed to create file", "ProfilerCollection not open",
// "ProfilerCollection has already started a profiler  with the specified
// name", "Profiler key not found", "Could not serialize json data: error =
// <n>" (the profile is stopped and lost; nothing of it reaches the file).
// When the wrapper is collected, or the collection destroyed, running
// profiles are discarded and the file closed without the "{}" line.
//
// Requires: the script thread.
//
//   zukp::ScriptObject *ctor = zu3a::ProfilerCollection::constructor(
//                                                        engine, allocator);

#include <zuki_adaptedobject.h>

#include <kemd_datum.h>
#include <kems_fdstreambuf.h>

#include <map>
#include <memory_resource>
#include <ostream>
#include <string>
#include <string_view>

namespace kemd {
class ManagedDatum;
}
namespace zukt {
class Blueprint;
class CallArgs;
class CallContext;
}

namespace zu3a {

class ProfilerCollection
: public zuki::AdaptedObject<ProfilerCollection, ProfilerCollection,
                             zukp::GarbageCollectable> {
  public:
    // A closed collection; null allocator: the default.
    explicit ProfilerCollection(zukp::Engine     *engine,
                                kyrma::Allocator *basicAllocator = nullptr);

    // Discards running profiles and closes the file (no "{}" line).
    ~ProfilerCollection() override;

    // ---- script methods (failures: an ERROR datum in `result`, returned)
    kemd::Datum open(kemd::ManagedDatum *result,
                     std::string_view    name,
                     bool                flag,
                     std::string_view    path);
    kemd::Datum close(kemd::ManagedDatum *result);
    kemd::Datum startProfiler(kemd::ManagedDatum *result,
                              std::string_view    profilerName);
    kemd::Datum stopProfiler(kemd::ManagedDatum *result,
                             int                 key,
                             const kemd::Datum  &userData);

    // ---- zukp::GarbageCollectable
    void scriptObjectCollected() override;

    static void blueprint(zukt::Blueprint *blueprint);

    // The constructor's creator: a new closed collection.
    static kyrma::ManagedPtr<zukp::GarbageCollectable> create(
                                            zukt::CallContext    *context,
                                            const zukt::CallArgs &arguments,
                                            zukp::Engine         *engine,
                                            kyrma::Allocator     *allocator);

    // The script constructor function "ProfilerCollection" of `engine`
    // (takes no arguments); null when the engine cannot make it.
    static zukp::ScriptObject *constructor(zukp::Engine     *engine,
                                           kyrma::Allocator *allocator);

    // ---- accessors
    bool             isOpen() const { return d_streamBuf.isOpened(); }
    std::string_view name() const { return d_name; }
    int              nextKey() const { return d_nextKey; }

  private:
    // "<name>:<profilerName>".
    std::string profileTitle(std::string_view profilerName) const;

    // Discards every running profile, in key order.
    void stopAllDiscarding();

    kems::FdStreamBuf                   d_streamBuf;
    std::ostream                        d_stream;
    std::pmr::map<int, std::pmr::string> d_profilers;
    std::pmr::string                    d_name;
    int                                 d_nextKey;
};

}  // namespace zu3a

#endif
