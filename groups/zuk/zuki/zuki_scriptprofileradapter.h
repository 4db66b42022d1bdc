#ifndef INCLUDED_ZUKI_SCRIPTPROFILERADAPTER
#define INCLUDED_ZUKI_SCRIPTPROFILERADAPTER

// The script class "ScriptProfilerAdapter": puts a `zukp::ScriptProfiler`
// in the hands of scripts.  "start"(userData) starts a profile and returns
// its key, keeping a deep copy of the user data (and so, through
// `getReferences`, the script objects in it alive); "stop"(key) stops it
// and, when a file is set, appends the profile value (top-down, its
// "userData" the data given to "start") as one line of compact JSON;
// "setFilepath"(path) opens a file for appending (created when missing),
// closing the one before; "closeFile"() closes it.  Lines end in CR LF.
//
// Errors (code 1 unless said): "Profile key <key> is not valid" (a key not
// started through this adapter), "Failed to serialize JSON results, err =
// <n>" (the profile is stopped, nothing written), "Failed to open file
// with path <path>" (no file is open afterwards), and, once disposed, code
// 2 "The object has already been garbage collected.".  The profiler's own
// errors pass through.  Disposal stops every profile still running, in key
// order (each written when a file is open), closes the file and lets the
// profiler go.
//
// Requires: the script thread; the profiler outlives the adapter or its
// disposal.
//
//   kyrma::ManagedPtr<zukp::ScriptObject> object = zuki::FactoryUtil::create(
//       engine, kyrma::ManagedPtrUtil::make<zuki::ScriptProfilerAdapter>(
//                   allocator, engine, registry, profiler, allocator));

#include <zuki_adaptedobject.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kems_fdstreambuf.h>

#include <map>
#include <memory_resource>
#include <string_view>

namespace zukp {
class ScriptProfiler;
}
namespace zukt {
class Blueprint;
class CallContext;
}

namespace zuki {

class ScriptProfilerAdapter
: public AdaptedObject<ScriptProfilerAdapter, ScriptProfilerAdapter,
                       zukp::GarbageCollectable> {
  public:
    // An adapter of `profiler` (not owned), registered with `registry`
    // (null: none); null allocator: the default.
    ScriptProfilerAdapter(zukp::Engine              *engine,
                          zukp::DisposablesRegistry *registry,
                          zukp::ScriptProfiler      *profiler,
                          kyrma::Allocator          *basicAllocator = nullptr);

    // Closes the file; does not stop profiles (that is `dispose`'s work).
    ~ScriptProfilerAdapter() override;

    // ---- script methods
    kemd::Datum start(zukt::CallContext *context, const kemd::Datum &userData);
    void        stop(zukt::CallContext *context, int key);
    void        setFilepath(zukt::CallContext *context, std::string_view path);
    void        closeFile();

    // ---- zukp::Disposable
    void dispose() override;

    // ---- zukp::GarbageCollectable
    void getReferences(std::pmr::vector<zukp::ScriptObject *> *objects) override;

    static void blueprint(zukt::Blueprint *blueprint);

    // ---- accessors
    zukp::ScriptProfiler *profiler() const { return d_profiler_p; }
    bool                  isFileOpen() const { return d_streamBuf.isOpened(); }
    int                   numRunning() const { return int(d_userData.size()); }

  private:
    zukp::ScriptProfiler                    *d_profiler_p;
    kems::FdStreamBuf                        d_streamBuf;
    std::pmr::map<int, kemd::ManagedDatum>   d_userData;
};

}  // namespace zuki

#endif
