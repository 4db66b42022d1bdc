/*
 * Supplies the plain form of running a script by calling the call-context form, the reverse of the
 * base class.
 */
#include <zukp_scriptnew.h>

#include <zukp_forwardingutil.h>

namespace zukp {

ScriptNew::~ScriptNew() = default;

const kemd::Datum &ScriptNew::run(Context *context, kemd::ManagedDatum *result)
{
    // The cast and the operation text match what the base's forwarding passes, so both directions
    // name the same call on the same object.
    return ForwardingUtil::callWithContext(
        static_cast<Script *>(this), "zukp::Script::run", result,
        [&](zukt::CallContext *callContext) {
            return run(callContext, context);
        });
}

}  // namespace zukp
