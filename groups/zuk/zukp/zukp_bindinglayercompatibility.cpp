#include <zukp_bindinglayercompatibility.h>

#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zukt_resultutil.h>

#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>

#include <utility>

namespace zukp {

BindingLayerCompatibility::OldFunctionAdapter::OldFunctionAdapter(
                                                       OldFunction function)
: d_function(std::move(function))
{}

kemd::Datum BindingLayerCompatibility::OldFunctionAdapter::operator()(
                                    ScriptObject         *thisObject,
                                    zukt::CallContext    *context,
                                    const zukt::CallArgs &arguments) const
{
    kemd::ManagedDatum holder(context->allocator());
    const kemd::Datum &value =
        d_function(thisObject, arguments.data(), arguments.count(), &holder);
    return zukt::ResultUtil::releaseResult(context, &holder, value);
}

template <class SIGNATURE>
const kemd::Datum &BindingLayerCompatibility::Amphibian<SIGNATURE>::operator()(
                                    ScriptObject       *thisObject,
                                    const kemd::Datum  *arguments,
                                    int                 numArguments,
                                    kemd::ManagedDatum *result) const
{
    kemma::LocalSequentialAllocator<512> arena;
    zukt::CallContext                    context(&arena);
    const kemd::Datum value =
        d_function(thisObject, &context,
                   zukt::CallArgs(arguments, numArguments));
    zukt::ResultUtil::takeResult(&context, value, result);
    return result->datum();
}

template class BindingLayerCompatibility::Amphibian<zukt::NativeSignature>;

}  // namespace zukp
