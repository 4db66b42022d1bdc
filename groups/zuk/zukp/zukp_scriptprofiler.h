#ifndef INCLUDED_ZUKP_SCRIPTPROFILER
#define INCLUDED_ZUKP_SCRIPTPROFILER

// The engine's CPU profiler, as native code and the profiler script
// classes reach it: start a profile (its integer key comes back), stop it
// by key with some user data (the profile value comes back).  Both forms
// of both operations have default bodies that forward to the other form
// (see zukp_scriptobject.h for the two forms); an implementation overrides
// the plain forms (or the call-context forms).  One that overrides neither
// form of an operation fails a contract check and the call when it is used.
//
// Thread safety: the script thread only.
//
//   kemd::Datum key = profiler->startProfiling(callContext);
//   ...
//   kemd::Datum profile = profiler->stopProfiling(callContext,
//                                                 key.theInteger(), userData);

#include <kemd_datum.h>

namespace kemd {
class ManagedDatum;
}
namespace zukt {
class CallContext;
}

namespace zukp {

class ScriptProfiler {
  public:
    virtual ~ScriptProfiler();

    // Starts a profile; the result is its INTEGER key.
    virtual kemd::Datum startProfiling(kemd::ManagedDatum *result);
    virtual kemd::Datum startProfiling(zukt::CallContext *context);

    // Stops the profile `key`, attaching `userData`; the result is the
    // profile value.
    virtual kemd::Datum stopProfiling(kemd::ManagedDatum *result,
                                      int                 key,
                                      const kemd::Datum  &userData);
    virtual kemd::Datum stopProfiling(zukt::CallContext *context,
                                      int                key,
                                      const kemd::Datum &userData);
};

}  // namespace zukp

#endif
