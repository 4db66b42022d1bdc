#ifndef INCLUDED_ZUKT_NATIVEFUNCTION
#define INCLUDED_ZUKT_NATIVEFUNCTION

// The shape of every native function that scripts can call, as blueprints
// store it and the engine calls it: ('this' script object or null, call
// context, arguments) -> result datum.  A failure is an error stored in the
// call context (the result is then ignored); a native function never throws
// into the engine.  Calling an empty function object throws
// `std::bad_function_call`.
//
// Thread safety: the script thread.
//
//   zukt::NativeFunction f = [](zukp::ScriptObject *, zukt::CallContext *,
//                               const zukt::CallArgs &args) { return args[0]; };
//   kemd::Datum echoed = f(nullptr, &context, zukt::CallArgs(values, 1));

#include <kemd_datum.h>

#include <functional>

namespace zukp {
class ScriptObject;
}

namespace zukt {

class CallArgs;
class CallContext;

typedef kemd::Datum NativeSignature(zukp::ScriptObject *thisObject,
                                    CallContext        *context,
                                    const CallArgs     &arguments);

typedef std::function<NativeSignature> NativeFunction;

}  // namespace zukt

#endif
