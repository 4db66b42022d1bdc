#include <vusa_webkitframeadapter.h>

#include <zu3i_engine.h>
#include <zu3u_valueutil.h>

#include <zuku_callutil.h>
#include <zukt_blueprint.h>

#include <kitcom_view.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <kivl_log.h>
#include <kivl_logstream.h>

#include <v8-context.h>
#include <v8-local-handle.h>
#include <v8-object.h>
#include <v8-primitive.h>

namespace vusa {

namespace {

KIVL_LOG_SET_CATEGORY("VUSA.WEBKITFRAMEADAPTER");

// The V8 engine behind `engine`, or null with the error in `result`.
zu3i::Engine *v8Engine(zukp::Engine *engine, kemd::ManagedDatum *result)
{
    zu3i::Engine *v8 = dynamic_cast<zu3i::Engine *>(engine);
    if (!v8) {
        zuku::CallUtil::setUnspecifiedError(result, "V8 Engine Required!");
    }
    return v8;
}

// The frame's script context, or an empty handle with the error in
// `result`: a page without a script world (none loaded yet) has no globals
// to read or write.
v8::Local<v8::Context> frameContext(kitcom::IWebFrame *frame, kemd::ManagedDatum *result)
{
    v8::Local<v8::Context> context;
    if (!frame || FAILED(frame->scriptContext(&context)) || context.IsEmpty()) {
        KIVL_LOG_ERROR << "The web frame has no script context";
        zuku::CallUtil::setUnspecifiedError(result, "Frame has no script context");
        return v8::Local<v8::Context>();
    }
    return context;
}

}  // namespace

WebkitFrameAdapter::WebkitFrameAdapter(zukp::Engine      *engine,
                                       kitcom::IWebFrame *frame,
                                       kyrma::Allocator  *basicAllocator)
: AdaptedObject(engine, nullptr, basicAllocator)
, d_frame_p(frame)
{
    if (d_frame_p) {
        d_frame_p->AddRef();
    }
}

WebkitFrameAdapter::~WebkitFrameAdapter()
{
    if (d_frame_p) {
        d_frame_p->Release();
        d_frame_p = nullptr;
    }
}

void WebkitFrameAdapter::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("WebkitFrameAdapter");
    blueprint->addMethod("setOnGlobal", bindAdapterMethod(&WebkitFrameAdapter::setOnGlobal));
    blueprint->addMethod("getFromGlobal", bindAdapterMethod(&WebkitFrameAdapter::getFromGlobal));
    blueprint->addMethod("setPrinting", bindAdapterMethod(&WebkitFrameAdapter::setPrinting));
}

void WebkitFrameAdapter::setOnGlobal(kemd::ManagedDatum *result,
                                     std::string_view    name,
                                     const kemd::Datum  &value)
{
    zu3i::Engine *engine = v8Engine(this->engine(), result);
    if (!engine) {
        return;
    }
    v8::Isolate *isolate = engine->isolate();
    v8::HandleScope        scope(isolate);
    v8::Local<v8::Context> context = frameContext(d_frame_p, result);
    if (context.IsEmpty()) {
        return;
    }
    v8::Context::Scope        entered(context);
    v8::Local<v8::Value>  converted = zu3u::ValueUtil::toV8Value(value, result, engine);
    v8::Local<v8::String> key;
    if (converted.IsEmpty()) {
        return;  // the conversion's error is in `result`
    }
    if (zu3u::ValueUtil::newString(&key, isolate, name, true)) {
        zuku::CallUtil::setUnspecifiedError(result, "Name too long");
        return;
    }
    // Defined rather than assigned: the property is plain data whatever the
    // page had there, and a page that refuses it (a fixed property) leaves
    // the call's result null, as scripts of the application expect.
    v8::Maybe<bool> defined =
        context->Global()->DefineOwnProperty(context, key, converted, v8::None);
    static_cast<void>(defined);
    result->clear();
}

kemd::Datum WebkitFrameAdapter::getFromGlobal(kemd::ManagedDatum *result, std::string_view name)
{
    zu3i::Engine *engine = v8Engine(this->engine(), result);
    if (!engine) {
        return result->datum();
    }
    v8::Isolate *isolate = engine->isolate();
    v8::HandleScope        scope(isolate);
    v8::Local<v8::Context> context = frameContext(d_frame_p, result);
    if (context.IsEmpty()) {
        return result->datum();
    }
    v8::Context::Scope    entered(context);
    v8::Local<v8::String> key;
    if (zu3u::ValueUtil::newString(&key, isolate, name, true)) {
        zuku::CallUtil::setUnspecifiedError(result, "Name too long");
        return result->datum();
    }
    v8::Local<v8::Value> value;
    if (!context->Global()->Get(context, key).ToLocal(&value)) {
        return result->datum();  // a getter of the page threw: its exception goes on
    }
    zu3u::ValueUtil::fromV8Value(result, engine, value);
    return result->datum();
}

void WebkitFrameAdapter::setPrinting(bool printing)
{
    if (d_frame_p) {
        d_frame_p->setPrinting(printing);
    }
}

}  // namespace vusa
