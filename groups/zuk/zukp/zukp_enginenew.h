#ifndef INCLUDED_ZUKP_ENGINENEW
#define INCLUDED_ZUKP_ENGINENEW

// The base of new engine implementations: `zukp::Engine` with plain forms
// that forward to the call-context forms.  `compileScript` runs the
// call-context form with a context over a stack arena that falls back to
// the error holder's allocator, and leaves its error (or nil) in the
// holder; `namedFunction` and `anonymousFunction` make the `Amphibian` an
// old-form function, wrap that in a
// `BindingLayerCompatibility::OldFunctionAdapter` and pass it on, so a
// script call of such a function has the inner function's outcome (its
// result copied once through a 512-byte arena).  An implementation
// overrides the call-context forms and the other, single-form operations.
//
// Thread safety: the script thread only.
//
//   class V8Engine : public zukp::EngineNew {
//       zukp::ScriptObject *namedFunction(std::string_view,
//                                         const zukt::NativeFunction &) override;  ...  };

#include <zukp_engine.h>

namespace zukp {

class EngineNew : public Engine {
  public:
    ~EngineNew() override;

    using Engine::anonymousFunction;
    using Engine::compileScript;
    using Engine::namedFunction;

    kyrma::ManagedPtr<Script> compileScript(kemd::ManagedDatum *error,
                                            std::string_view    source,
                                            std::string_view    scriptName)
                                                                    override;
    ScriptObject *namedFunction(std::string_view name,
                                const Amphibian &function) override;
    kyrma::ManagedPtr<ScriptObject> anonymousFunction(
                                         const Amphibian &function) override;
};

}  // namespace zukp

#endif
