/*
 * Carries a call's outcome between a context's pending error and a result holder. Going out,
 * releaseResult empties the holder and turns an ERROR value into the pending error; coming back,
 * takeResult looks for that error first and leaves storing it to takeError.
 */
#include <zukt_resultutil.h>

#include <zukt_callcontext.h>

#include <kemd_manageddatum.h>

namespace zukt {

kemd::Datum ResultUtil::releaseResult(CallContext        *context,
                                      kemd::ManagedDatum *holder,
                                      const kemd::Datum  &value)
{
    // `value` may be the holder's datum: take copies before releasing.
    const kemd::Datum result = value;
    const kemd::Datum held   = holder->release();
    if (result.type() != kemd::Datum::e_ERROR) {
        return result;
    }
    const kemd::DatumError error = result.theError();
    context->setError(error.code(), error.message());
    // Equal word and pointer mean that `value` was the holder's own datum; an error from elsewhere
    // stays its owner's to destroy.
    if (held.word() == result.word() && held.pointer() == result.pointer()) {
        // Copied into the context; the caller gets nil, so the holder's own
        // error is unreachable now.
        kemd::Datum::destroy(held, holder->allocator());
    }
    return kemd::Datum::createNull();
}

void ResultUtil::takeResult(const CallContext  *context,
                            const kemd::Datum  &value,
                            kemd::ManagedDatum *result)
{
    if (context->hasError()) {
        takeError(context, result);
        return;
    }
    result->assign(value);
}

void ResultUtil::takeError(const CallContext *context, kemd::ManagedDatum *result)
{
    if (!context->hasError()) {
        result->clear();
        return;
    }
    const kemd::DatumError error = context->pendingError();
    // The new datum is made before adopt runs, so a failed allocation leaves `*result` as it was.
    result->adopt(kemd::Datum::createError(error.code(), error.message(),
                                           result->allocator()));
}

}  // namespace zukt
