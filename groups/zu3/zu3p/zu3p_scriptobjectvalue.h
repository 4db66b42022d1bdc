#ifndef INCLUDED_ZU3P_SCRIPTOBJECTVALUE
#define INCLUDED_ZU3P_SCRIPTOBJECTVALUE

// The V8 side of a script object: every `zukp::ScriptObject` that the V8
// engine hands to native code is a `ScriptObjectValue`, so value conversion
// and the function utilities can reach the V8 object behind a script-object
// datum (`handle`), the isolate it lives in and the engine that wrapped it
// (`adapter`).  The engine's wrapper (`zu3i::JSObjectWrapper`) implements
// it; tests implement it with small fakes.
//
// Requires: script thread only.  A script object found in a datum of this
// engine is a `ScriptObjectValue`; callers convert with `static_cast`.  The
// handle is empty once the engine has detached the wrapper (shutdown).
//
//   auto *value = static_cast<zu3p::ScriptObjectValue *>(scriptObject);
//   v8::Local<v8::Object> object =
//       v8::Local<v8::Object>::New(value->isolate(), *value->handle());

#include <zukp_scriptobjectnew.h>

#include <v8-forward.h>

namespace v8 {
template <class T>
class Global;
}

namespace zu3p {

class JSObjectAdapter;

class ScriptObjectValue : public zukp::ScriptObjectNew {
  public:
    ~ScriptObjectValue() override;

    // The persistent handle of the V8 object (weak while the engine
    // manages the wrapper); the same handle in both forms.
    virtual v8::Global<v8::Object>       *handle()       = 0;
    virtual const v8::Global<v8::Object> *handle() const = 0;

    // The isolate the object lives in.
    virtual v8::Isolate *isolate() const = 0;

    // The engine that made this script object.
    virtual JSObjectAdapter *adapter() const = 0;
};

}  // namespace zu3p

#endif
