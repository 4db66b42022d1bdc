/*
 * Runs one compiled V8 script in whichever context the caller passes and turns the outcome into a
 * datum or a stored error. The unbound script sits in a global handle, so it survives handle
 * scopes and is bound afresh on each run. A run checks the context first, then enters isolate and
 * context, and catches script exceptions itself.
 */
#include <zu3i_script.h>

#include <zu3i_context.h>
#include <zu3i_scripterrorutil.h>

#include <zu3u_valueutil.h>

#include <zukt_callcontext.h>
#include <zukt_errorcode.h>

#include <kemd_datum.h>

#include <v8-context.h>
#include <v8-exception.h>
#include <v8-isolate.h>
#include <v8-script.h>

namespace zu3i {

Script::Script(v8::Isolate *isolate, v8::Local<v8::UnboundScript> script)
: d_script(isolate, script)
, d_isolate_p(isolate)
{
}

Script::~Script()
{
    d_script.Reset();
}

kemd::Datum Script::run(zukt::CallContext *callContext,
                        zukp::Context     *context)
{
    // A null context fails the cast too and gets the same error as one of another isolate.
    Context *target = dynamic_cast<Context *>(context);
    if (!target || target->isolate() != d_isolate_p) {
        callContext->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR,
                              "Cannot run script in a context of another "
                              "engine");
        return kemd::Datum::createNull();
    }
    v8::Isolate::Scope     isolateScope(d_isolate_p);
    v8::HandleScope        scope(d_isolate_p);
    v8::Local<v8::Context> v8Context = target->v8Context();
    v8::Context::Scope     contextScope(v8Context);
    v8::TryCatch           tryCatch(d_isolate_p);
    tryCatch.SetVerbose(ScriptErrorUtil::verboseExceptions());
    v8::Local<v8::Value>   result;
    // Binding takes the entered context, so contextScope must already be open here.
    bool ran = d_script.Get(d_isolate_p)
                   ->BindToCurrentContext()
                   ->Run(v8Context)
                   .ToLocal(&result);
    if (tryCatch.HasCaught()) {
        ScriptErrorUtil::storeError(callContext, tryCatch);
        tryCatch.Reset();
        return kemd::Datum::createNull();
    }
    if (!ran) {
        return kemd::Datum::createNull();
    }
    return zu3u::ValueUtil::fromV8Value(callContext,
                                        target->adapter(),
                                        result);
}

}  // namespace zu3i
