#ifndef INCLUDED_ZUKU_TYPEDFUNCTION
#define INCLUDED_ZUKU_TYPEDFUNCTION

// A script function over a native callable whose parameters the binding
// layer converts from the call's arguments (zuku_adaptedvaluelist.h) and
// whose result it wraps (zuku_callutil.h): what module tables bind their
// functions with.
//
// Thread safety: the function runs on the engine's thread.
//
//   module.addFunction("add", zuku::TypedFunction::make([](int a, int b) { return a + b; }));

#include <zuku_callutil.h>

#include <zukt_nativefunction.h>

namespace zuku {

struct TypedFunction {
    template <class CALLABLE>
    static zukt::NativeFunction make(CALLABLE callable)
    {
        return [callable](zukp::ScriptObject *, zukt::CallContext *context,
                          const zukt::CallArgs &arguments) {
            return CallUtil::invokeFunction(callable, context, arguments);
        };
    }
};

}  // namespace zuku

#endif
