#ifndef INCLUDED_ZUKP_SCRIPT
#define INCLUDED_ZUKP_SCRIPT

// A compiled script (`zukp::Engine::compileScript`), which can run in any
// context of its engine.  `run` has a plain form (result holder) and a
// call-context form, as for `zukp::ScriptObject`: here the plain form is
// abstract and the call-context form forwards to it; `zukp::ScriptNew`
// gives the reverse default.  A script exception is an error of code 1
// with the formatted script error.
//
// Thread safety: the script thread only.
//
//   kyrma::ManagedPtr<zukp::Script> script =
//                    engine->compileScript(callContext, source, "main.js");
//   kemd::Datum completion = script->run(callContext, context.get());

#include <kemd_datum.h>

namespace kemd {
class ManagedDatum;
}
namespace zukt {
class CallContext;
}

namespace zukp {

class Context;

class Script {
  public:
    virtual ~Script();

    // Runs the script in `context`; the result is its completion value.
    virtual const kemd::Datum &run(Context            *context,
                                   kemd::ManagedDatum *result) = 0;
    virtual kemd::Datum run(zukt::CallContext *callContext, Context *context);
};

}  // namespace zukp

#endif
