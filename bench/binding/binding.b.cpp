// The cost of a script's call of a bound native method through the whole
// binding path, beside the same work in a V8 function-template callback
// written directly against V8, in one run.  The method takes an int and a
// string and returns an int (int times the string's length); a script loop
// calls it 1000 times (the time of one call is the loop's time / 1000).
//   method/binding        a blueprint method of an adapted object made by
//                         createObject (zuki::FactoryUtil::create), bound
//                         with AdaptedObject::bindMethod (the 'this'
//                         resolver, the typed argument list, invokeMember
//                         and the result wrapping), called from a script of
//                         a context made by createContext
//   method/v8             a plain FunctionTemplate callback, its function
//                         made in the calling script's own context: the
//                         receiver's native object from its internal field,
//                         an int and a UTF-8 string read, an int returned
//   method/v8-engine-ctx  the same callback, its function made in the
//                         engine's context (so the call crosses contexts as
//                         the engine's methods do)
//   method/pair...        two sides run back to back (alternating order),
//                         for the ratios
// The ratios binding / v8 (the median of the paired runs) are printed at
// the end with their verdicts.  The goal is within 1.3x of the direct V8
// callback, from either context.

#include <zuki_adaptedobject.h>
#include <zuki_factoryutil.h>

#include <zu3i_context.h>
#include <zu3i_engine.h>

#include <zukp_context.h>
#include <zukt_blueprint.h>
#include <zukt_callcontext.h>
#include <zuku_datumutil.h>

#include <benchsupport_scriptloops.h>

#include <v8.h>

#include <benchmark/benchmark.h>

#include <string_view>

namespace bench_binding {
namespace {

const int k_CALLS_PER_LOOP = 1000;

// The native class: one member of the (int, string reference) -> int shape.
class Meter : public zuki::AdaptedObject<Meter, Meter> {
  public:
    using AdaptedObject::AdaptedObject;

    int measure(int times, std::string_view text)
    {
        return times * int(text.size()) + d_bias;
    }

    static void blueprint(zukt::Blueprint *blueprint)
    {
        blueprint->setName("Meter");
        blueprint->addMethod("measure", bindMethod(&Meter::measure));
    }

    int d_bias = 1;
};

// The same work written directly against V8: the native object in the
// receiver's internal field.
struct DirectMeter {
    int d_bias = 1;
};

void measureDirect(const v8::FunctionCallbackInfo<v8::Value> &info)
{
    v8::Isolate           *isolate = info.GetIsolate();
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    auto *meter = static_cast<DirectMeter *>(
        info.This()->GetAlignedPointerFromInternalField(0));
    int                   times = info[0]->Int32Value(context).FromMaybe(0);
    v8::String::Utf8Value text(isolate, info[1]);
    info.GetReturnValue().Set(times * text.length() + meter->d_bias);
}

const char k_LOOPS[] =
    "function loop(o) {"
    "  return function () {"
    "    var s = 0;"
    "    for (var i = 0; i < 1000; ++i) { s = o.measure(i, 'abc'); }"
    "    return s;"
    "  };"
    "}"
    "var bindingLoop = loop(meter);"
    "var directLoop  = loop(direct);"
    "var foreignLoop = loop(foreign);";

// V8, the engine, a context with the meter and the two direct objects, and
// the loops.
struct Setup : benchsupport::ScriptLoops {
    kyrma::ManagedPtr<zukp::ScriptObject> meter;
    DirectMeter                           directMeter;

    Setup()
    : ScriptLoops(k_CALLS_PER_LOOP)
    {
        v8::HandleScope scope(isolate());
        meter = zuki::FactoryUtil::create(
            engine(), kyrma::ManagedPtrUtil::make<Meter>(nullptr, engine()));
        zukt::CallContext call;
        context()->setGlobal(&call, "meter",
                             zuku::DatumUtil::createScriptObject(meter.get()));

        v8::Local<v8::Context> script = this->script();
        v8::Context::Scope     contextScope(script);
        v8::Local<v8::Object>  global = script->Global();
        global->Set(script, name("direct"), directObject(script, script))
            .Check();
        global->Set(script, name("foreign"),
                    directObject(script, engine()->context()))
            .Check();
        compile(k_LOOPS);
    }

    // An object of `script` with `directMeter` in its internal field and a
    // "measure" method made in `functionContext`.
    v8::Local<v8::Object> directObject(v8::Local<v8::Context> script,
                                       v8::Local<v8::Context> functionContext)
    {
        v8::Local<v8::ObjectTemplate> objectTemplate =
                                          v8::ObjectTemplate::New(isolate());
        objectTemplate->SetInternalFieldCount(1);
        v8::Local<v8::Object> object =
                       objectTemplate->NewInstance(script).ToLocalChecked();
        object->SetAlignedPointerInInternalField(0, &directMeter);
        object->Set(script, name("measure"),
                    v8::FunctionTemplate::New(isolate(), measureDirect)
                        ->GetFunction(functionContext).ToLocalChecked())
            .Check();
        return object;
    }
};

}  // namespace
}  // namespace bench_binding

int main(int argc, char **argv)
{
    using namespace bench_binding;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    Setup *setup = new Setup();
    setup->registerSingle("method/binding", "bindingLoop");
    setup->registerSingle("method/v8", "directLoop");
    setup->registerSingle("method/v8-engine-ctx", "foreignLoop");
    setup->registerPair("method/pair", "binding / v8", "bindingLoop",
                        "directLoop");
    setup->registerPair("method/pair-engine-ctx",
                        "binding / v8 (engine context)", "bindingLoop",
                        "foreignLoop");
    setup->setGoal("binding / v8", 1.3);
    setup->setGoal("binding / v8 (engine context)", 1.3);
    benchmark::RunSpecifiedBenchmarks();
    setup->printRatios("ratio", 32);
    benchmark::Shutdown();
    delete setup;
    return 0;
}
