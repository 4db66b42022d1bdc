/*
 * Supplies the call-context form of running a script by calling the plain form with a holder that
 * the forwarding utility provides.
 */
#include <zukp_script.h>

#include <zukp_forwardingutil.h>

namespace zukp {

Script::~Script() = default;

kemd::Datum Script::run(zukt::CallContext *callContext, Context *context)
{
    return ForwardingUtil::callPlain(
        this, "zukp::Script::run", callContext,
        [&](kemd::ManagedDatum *holder) -> const kemd::Datum & {
            return run(context, holder);
        });
}

}  // namespace zukp
