/*
 * Gives each profiling operation two bodies that forward to each other, so overriding either form
 * makes both usable. A caller with a holder goes through callWithContext, and a caller with a
 * context goes through callPlain. With neither form overridden, the operation's name from k_START
 * or k_STOP appears in the reported failure.
 */
#include <zukp_scriptprofiler.h>

#include <zukp_forwardingutil.h>

namespace zukp {
namespace {

const char k_START[] = "zukp::ScriptProfiler::startProfiling";
const char k_STOP[]  = "zukp::ScriptProfiler::stopProfiling";

}  // namespace

ScriptProfiler::~ScriptProfiler() = default;

kemd::Datum ScriptProfiler::startProfiling(kemd::ManagedDatum *result)
{
    return ForwardingUtil::callWithContext(
        this, k_START, result,
        [&](zukt::CallContext *context) { return startProfiling(context); });
}

kemd::Datum ScriptProfiler::startProfiling(zukt::CallContext *context)
{
    // The plain form returns by value, but the callback must return a reference. Keeping the datum
    // out here, and not inside the lambda, leaves that reference valid after the lambda ends.
    kemd::Datum value = kemd::Datum::createNull();
    return ForwardingUtil::callPlain(
        this, k_START, context,
        [&](kemd::ManagedDatum *holder) -> const kemd::Datum & {
            value = startProfiling(holder);
            return value;
        });
}

kemd::Datum ScriptProfiler::stopProfiling(kemd::ManagedDatum *result,
                                          int                 key,
                                          const kemd::Datum  &userData)
{
    return ForwardingUtil::callWithContext(
        this, k_STOP, result, [&](zukt::CallContext *context) {
            return stopProfiling(context, key, userData);
        });
}

kemd::Datum ScriptProfiler::stopProfiling(zukt::CallContext *context,
                                          int                key,
                                          const kemd::Datum &userData)
{
    // Declared outside the lambda for the same reason as in startProfiling.
    kemd::Datum value = kemd::Datum::createNull();
    return ForwardingUtil::callPlain(
        this, k_STOP, context,
        [&](kemd::ManagedDatum *holder) -> const kemd::Datum & {
            value = stopProfiling(holder, key, userData);
            return value;
        });
}

}  // namespace zukp
