#ifndef INCLUDED_ZUKT_RESULTUTIL
#define INCLUDED_ZUKT_RESULTUTIL

// Moving a call's outcome between the two ways the binding layer reports
// one: a call context's pending error, and a result holder (a
// `kemd::ManagedDatum` that holds either the value or an ERROR datum).  The
// engine protocols' forwarding bodies use these in both directions, so an
// error keeps its code and message (and an error without a message stays
// code-only) whichever way it travels.  Callers outside the protocols use
// the same operations as `zuku::CallUtil::releaseResult` and
// `zuku::CallUtil::takeResult`.
//
// Thread safety: the script thread (as the context and holder).
//
//   kemd::ManagedDatum holder(context->allocator());
//   const kemd::Datum &value = plainForm(&holder);
//   return zukt::ResultUtil::releaseResult(context, &holder, value);

#include <kemd_datum.h>

namespace kemd {
class ManagedDatum;
}

namespace zukt {

class CallContext;

struct ResultUtil {
    // Makes `*holder` nil without destroying what it held, so that a value
    // stays where it was made, and returns `value` (which may be the
    // holder's own datum); an ERROR `value` instead becomes `*context`'s
    // pending error (code-only when its message is empty, else through
    // `CallContext::setError`) and nil is returned.  An error the holder
    // itself held is freed once copied, as nobody else can reach it.
    static kemd::Datum releaseResult(CallContext        *context,
                                     kemd::ManagedDatum *holder,
                                     const kemd::Datum  &value);

    // Stores the call's outcome in `*result`, destroying its previous
    // value: when `context` holds an error, a new ERROR datum with its code
    // and message, made with the result's allocator; otherwise a deep copy
    // of `value`.  Allocation failure propagates with `*result` unchanged.
    static void takeResult(const CallContext  *context,
                           const kemd::Datum  &value,
                           kemd::ManagedDatum *result);

    // Stores an error-only outcome in `*result`: the context's error as a
    // new ERROR datum, or nil when there is none (the outcome of operations
    // without a datum result).
    static void takeError(const CallContext *context, kemd::ManagedDatum *result);
};

}  // namespace zukt

#endif
