/*
 * Supplies the call-context defaults for the three engine operations that exist in two forms. Each
 * one first asks whether it was reached from the plain default of the same operation on the same
 * engine, then leaves a mark and calls the plain form through overload resolution. An engine that
 * overrides only the plain forms can thus be called either way.
 */
#include <zukp_engine.h>

#include <zukp_forwardingutil.h>
#include <zukp_script.h>
#include <zukp_scriptobject.h>

#include <zukt_callcontext.h>

#include <kemd_manageddatum.h>

namespace zukp {
namespace {

// The plain defaults must use the same text for an operation: the marks are compared by this
// string, and a difference would let the two defaults call each other without end.
const char k_COMPILE[]   = "zukp::Engine::compileScript";
const char k_NAMED[]     = "zukp::Engine::namedFunction";
const char k_ANONYMOUS[] = "zukp::Engine::anonymousFunction";

}  // namespace

Engine::~Engine() = default;

kyrma::ManagedPtr<Script> Engine::compileScript(zukt::CallContext *context,
                                                std::string_view   source,
                                                std::string_view   scriptName)
{
    if (ForwardingUtil::isEndless(this, k_COMPILE,
                                  ForwardingUtil::e_CALL_CONTEXT)) {
        ForwardingUtil::failCall(context, k_COMPILE);
        return nullptr;
    }
    const ForwardingUtil::Mark mark(this, k_COMPILE,
                                    ForwardingUtil::e_CALL_CONTEXT);
    kemd::ManagedDatum         error(context->allocator());
    kyrma::ManagedPtr<Script>  script =
        compileScript(&error, source, scriptName);
    if (error.datum().type() == kemd::Datum::e_ERROR) {
        context->copyError(error.datum().theError());
    }
    return script;
}

ScriptObject *Engine::namedFunction(std::string_view            name,
                                    const zukt::NativeFunction &function)
{
    // There is no context or holder here to carry an error, so a null pointer is the only sign of
    // failure the caller gets.
    if (ForwardingUtil::isEndless(this, k_NAMED,
                                  ForwardingUtil::e_CALL_CONTEXT)) {
        return nullptr;
    }
    const ForwardingUtil::Mark mark(this, k_NAMED,
                                    ForwardingUtil::e_CALL_CONTEXT);
    // The `Amphibian` argument selects the plain overload; passing `function` itself would call
    // this method again.
    return namedFunction(name, Amphibian(function));
}

kyrma::ManagedPtr<ScriptObject> Engine::anonymousFunction(
                                          const zukt::NativeFunction &function)
{
    if (ForwardingUtil::isEndless(this, k_ANONYMOUS,
                                  ForwardingUtil::e_CALL_CONTEXT)) {
        return nullptr;
    }
    const ForwardingUtil::Mark mark(this, k_ANONYMOUS,
                                    ForwardingUtil::e_CALL_CONTEXT);
    return anonymousFunction(Amphibian(function));
}

}  // namespace zukp
