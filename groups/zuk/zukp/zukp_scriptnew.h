#ifndef INCLUDED_ZUKP_SCRIPTNEW
#define INCLUDED_ZUKP_SCRIPTNEW

// The base of new script implementations: `zukp::Script` with a plain
// `run` that forwards to the call-context form (see zukp_scriptobjectnew.h
// for how the outcome travels).  An implementation overrides the
// call-context `run`.
//
// Thread safety: the script thread only.
//
//   class JsScript : public zukp::ScriptNew {
//       kemd::Datum run(zukt::CallContext *, zukp::Context *) override;
//       using zukp::ScriptNew::run;   };

#include <zukp_script.h>

namespace zukp {

class ScriptNew : public Script {
  public:
    ~ScriptNew() override;

    using Script::run;

    const kemd::Datum &run(Context *context, kemd::ManagedDatum *result)
                                                                    override;
};

}  // namespace zukp

#endif
