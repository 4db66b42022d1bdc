#ifndef INCLUDED_RYHZX_DATUMOPERATIONADAPTER
#define INCLUDED_RYHZX_DATUMOPERATIONADAPTER

// Runs a datum operation (ryhzx_datumoperation.h) as a worksheet function
// handler (`ryhzx::Prim`): checks the argument count, converts the
// argument values into datums, runs the operation on them and converts
// element 0 back into the result value.
//
// A call with another count than the operation's N fails with the count
// error «1 arguments received, but 'addhours' expects 2 arguments!» (its
// frame holds the received arguments), from the runtime's error allocator.
// An argument that does not convert stops the conversion: its own error
// datum (an error value, a function or a range) is the outcome, or else
// error -1 "Unable to convert argument to " and the name; the operation
// does not run.  Intervals stay intervals.  An error outcome becomes an
// error value and the handler returns -1; with `details` clear no error
// carries a frame or a text, and none is built.
//
// Everything the call makes as datums (the argument array, converted
// texts, error texts, the operation's results) lives in a scratch arena on
// the stack in front of the call's allocator (`temporary`, or the default
// allocator when null) and is released when the call returns: the result
// value copies what it keeps into the runtime.
//
// `handler<OP, N>` is the handler of one operation; `choice<...>` serves a
// function of two argument counts, choosing by the count received (a count
// that matches neither is reported against the second's N).
//
// Requires: a non-null `runtime`; `arguments` holds `count` values.
// Thread safety: no state; concurrent calls are as safe as their runtimes
// and allocators.
//
//   ryhzx::Prim addHours =
//       &ryhzx::DatumOperationAdapter::handler<&jatx::DatetimeBuiltins::addHours, 2>;
//   int rc = addHours(&result, "addhours", true, args, 2, &runtime, nullptr);

#include <ryhzx_datumoperation.h>
#include <ryhzx_handlerutil.h>
#include <ryhzx_value.h>

#include <string_view>

namespace kyrma {
class Allocator;
}
namespace ryhzx {
class Runtime;
}

namespace ryhzx {

struct DatumOperationAdapter {
    // Runs `operation`, which takes `n` arguments, as described above.
    static int call(DatumOperation operation,
                    unsigned n,
                    RYHZX_CALL_PARAMETERS,
                    kyrma::Allocator *temporary);

    // Makes `*result` the count error: with `details`, the message
    // "<count> arguments received, but '<name>' expects <expected>
    // arguments!" in a frame that also holds the `count` arguments, from
    // `allocator` (null: the default allocator); without, an error
    // without details.
    static void reportArgumentCount(Value            *result,
                                    kyrma::Allocator *allocator,
                                    bool              details,
                                    const Value      *arguments,
                                    unsigned          count,
                                    std::string_view  name,
                                    unsigned          expected);

    // The handler of `OPERATION` with `N` arguments.
    template <DatumOperation OPERATION, unsigned N>
    static int handler(RYHZX_CALL_PARAMETERS, kyrma::Allocator *temporary)
    {
        return call(OPERATION, N, result, name, details, arguments, count,
                    runtime, temporary);
    }

    // The handler of a function of two forms: `FIRST` with `FIRST_N`
    // arguments when that many are given, else `SECOND` with `SECOND_N`.
    template <DatumOperation FIRST,
              unsigned       FIRST_N,
              DatumOperation SECOND,
              unsigned       SECOND_N>
    static int choice(RYHZX_CALL_PARAMETERS, kyrma::Allocator *temporary)
    {
        return count == FIRST_N
                   ? call(FIRST, FIRST_N, result, name, details, arguments,
                          count, runtime, temporary)
                   : call(SECOND, SECOND_N, result, name, details, arguments,
                          count, runtime, temporary);
    }
};

}  // namespace ryhzx

#endif
