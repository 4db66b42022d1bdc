/*
 * Gives native code a V8 context of its own and moves globals in and out of it by name. Both
 * directions enter the isolate and the context first, then convert through the adapter, and report
 * failures in the caller's call context.
 */
#include <zu3i_context.h>

#include <zu3i_debugger.h>
#include <zu3i_nameutil.h>

#include <zu3u_valueutil.h>

#include <zukt_callcontext.h>

#include <kemd_datum.h>

#include <v8-context.h>
#include <v8-isolate.h>
#include <v8-object.h>
#include <v8-primitive.h>

namespace zu3i {

Context::Context(v8::Isolate *isolate, zu3p::JSObjectAdapter *adapter)
: d_isolate_p(isolate)
, d_adapter_p(adapter)
{
    v8::Isolate::Scope isolateScope(isolate);
    v8::HandleScope    scope(isolate);
    v8::Local<v8::Context> context = v8::Context::New(isolate);
    d_context.Reset(isolate, context);
    // Paired with the notice in the destructor, which must come while the context can still be
    // fetched.
    Debugger::contextCreated(context, false);
}

Context::~Context()
{
    v8::Isolate::Scope isolateScope(d_isolate_p);
    {
        v8::HandleScope scope(d_isolate_p);
        Debugger::contextDestroyed(d_context.Get(d_isolate_p));
    }
    d_context.Reset();
    d_isolate_p->ContextDisposedNotification();
}

v8::Local<v8::Context> Context::v8Context() const
{
    return d_context.Get(d_isolate_p);
}

void Context::setGlobal(zukt::CallContext *context,
                        std::string_view   name,
                        const kemd::Datum &value)
{
    v8::Isolate::Scope     isolateScope(d_isolate_p);
    v8::HandleScope        scope(d_isolate_p);
    v8::Local<v8::Context> v8Context = d_context.Get(d_isolate_p);
    v8::Context::Scope     contextScope(v8Context);
    v8::Local<v8::Value>   v8Value =
                      zu3u::ValueUtil::toV8Value(value, d_adapter_p, context);
    v8::Local<v8::String>  key;
    // The value is converted before the name; if either fails, the global object stays untouched.
    if (v8Value.IsEmpty() || context->hasError()
        || !NameUtil::makeName(&key, d_isolate_p, name, context)) {
        return;
    }
    v8Context->Global()->Set(v8Context, key, v8Value).FromMaybe(false);
}

kemd::Datum Context::getGlobal(zukt::CallContext *context,
                               std::string_view   name) const
{
    v8::Isolate::Scope     isolateScope(d_isolate_p);
    v8::HandleScope        scope(d_isolate_p);
    v8::Local<v8::Context> v8Context = d_context.Get(d_isolate_p);
    v8::Context::Scope     contextScope(v8Context);
    v8::Local<v8::String>  key;
    if (!NameUtil::makeName(&key, d_isolate_p, name, context)) {
        return kemd::Datum::createNull();
    }
    v8::Local<v8::Value> value;
    if (!v8Context->Global()->Get(v8Context, key).ToLocal(&value)) {
        // A read that threw, for example in a getter, goes to the conversion as an empty value.
        value = v8::Local<v8::Value>();
    }
    return zu3u::ValueUtil::fromV8Value(context, d_adapter_p, value);
}

}  // namespace zu3i
