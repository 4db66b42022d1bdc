/*
 * Supplies the plain defaults for the two-form engine operations, the mirror image of those in
 * `Engine`. Compilation runs the call-context form with a local context and hands its error to the
 * caller's holder; the function operations first turn the `Amphibian` into a native function. Both
 * sides leave marks under the same object address and operation name, which is how a class that
 * overrides neither form is detected.
 */
#include <zukp_enginenew.h>

#include <zukp_forwardingutil.h>
#include <zukp_script.h>
#include <zukp_scriptobject.h>

#include <zukt_callcontext.h>
#include <zukt_resultutil.h>

#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>

namespace zukp {
namespace {

// These strings name `Engine`, not `EngineNew`, because they have to equal the ones its
// call-context defaults use.
const char k_NEW_COMPILE[]   = "zukp::Engine::compileScript";
const char k_NEW_NAMED[]     = "zukp::Engine::namedFunction";
const char k_NEW_ANONYMOUS[] = "zukp::Engine::anonymousFunction";

// The native function that runs `function` through both adapters.
zukt::NativeFunction throughOldForm(const Engine::Amphibian &function)
{
    // The inner conversion selects the old calling form, and the adapter around it makes that
    // callable with a context and `CallArgs`.
    return BindingLayerCompatibility::OldFunctionAdapter(
        BindingLayerCompatibility::OldFunction(function));
}

}  // namespace

EngineNew::~EngineNew() = default;

kyrma::ManagedPtr<Script> EngineNew::compileScript(kemd::ManagedDatum *error,
                                                   std::string_view    source,
                                                   std::string_view scriptName)
{
    // Marks compare plain addresses, so the object is passed as an `Engine` pointer, the same type
    // that `this` has in the defaults of `Engine`.
    Engine *const self = this;
    if (ForwardingUtil::isEndless(self, k_NEW_COMPILE, ForwardingUtil::e_PLAIN)) {
        ForwardingUtil::failCall(error, k_NEW_COMPILE);
        return nullptr;
    }
    const ForwardingUtil::Mark mark(self, k_NEW_COMPILE, ForwardingUtil::e_PLAIN);
    // A context never frees its error: an arena over the holder's allocator
    // keeps a long compilation error from staying behind in it.
    kemma::LocalSequentialAllocator<512> arena(error->allocator());
    zukt::CallContext                    context(&arena);
    kyrma::ManagedPtr<Script>  script =
        compileScript(&context, source, scriptName);
    // The error has to reach the holder before the return, since the context and its arena end
    // with this function; without an error the holder becomes nil.
    zukt::ResultUtil::takeError(&context, error);
    return script;
}

ScriptObject *EngineNew::namedFunction(std::string_view name,
                                       const Amphibian &function)
{
    Engine *const self = this;
    if (ForwardingUtil::isEndless(self, k_NEW_NAMED, ForwardingUtil::e_PLAIN)) {
        return nullptr;
    }
    const ForwardingUtil::Mark mark(self, k_NEW_NAMED, ForwardingUtil::e_PLAIN);
    // The wrapped function is a `NativeFunction`, so this call goes to the call-context form and
    // not back here.
    return namedFunction(name, throughOldForm(function));
}

kyrma::ManagedPtr<ScriptObject> EngineNew::anonymousFunction(
                                                   const Amphibian &function)
{
    Engine *const self = this;
    if (ForwardingUtil::isEndless(self, k_NEW_ANONYMOUS,
                                  ForwardingUtil::e_PLAIN)) {
        return nullptr;
    }
    const ForwardingUtil::Mark mark(self, k_NEW_ANONYMOUS,
                                    ForwardingUtil::e_PLAIN);
    return anonymousFunction(throughOldForm(function));
}

}  // namespace zukp
