#ifndef INCLUDED_RYHZX_HANDLERUTIL
#define INCLUDED_RYHZX_HANDLERUTIL

// What the built-in worksheet functions share when they fail: raising an
// error value under the name they were called with (a null name reads as
// the empty one), with or without copies of the call's arguments, from the
// runtime's error allocator (the default allocator without a runtime), and
// the argument-count check of handlers that read their arguments directly.
// Every raise returns -1, the failure status, so that a handler can
// `return HandlerUtil::raise(...)`.  With `details` off no frame is made.
//
// Thread safety: as the values.
//
//   if (divisor == 0) {
//       return ryhzx::HandlerUtil::raise(result, name, details, args, count,
//                                        runtime, "Division by zero.");
//   }

#include <ryhzx_value.h>

#include <string_view>
#include <type_traits>

namespace kyrma {
class Allocator;
}
namespace ryhzx {
class Runtime;
}

namespace ryhzx {

// The function type of a handler (`ryhzx::Prim` points to one), so that a
// component declares its handlers as `static PrimFunction name;`.
typedef std::remove_pointer_t<Prim> PrimFunction;

// The parameters of a handler's call, as the helpers that do a handler's
// work take them after their own: `int unary(double x, RYHZX_CALL_PARAMETERS)`.
#define RYHZX_CALL_PARAMETERS                                             \
    Value *result, const char *name, bool details, const Value *arguments, \
        unsigned count, ryhzx::Runtime *runtime

// The head of the definition of the handler `CLASS::NAME`, its parameters
// under the names every handler body reads them by (a body need not use
// them all): `RYHZX_HANDLER(MathFunctions, pi) { ... }`.
#define RYHZX_HANDLER(CLASS, NAME)                                        \
    int CLASS::NAME(Value                              *result,           \
                    [[maybe_unused]] const char        *name,             \
                    [[maybe_unused]] bool               details,          \
                    [[maybe_unused]] const Value       *arguments,        \
                    [[maybe_unused]] unsigned           count,            \
                    [[maybe_unused]] ryhzx::Runtime    *runtime,          \
                    [[maybe_unused]] kyrma::Allocator  *temporary)

struct HandlerUtil {
    // `name`, or "" when it is null.
    static const char *nameOf(const char *name) { return name ? name : ""; }

    // The runtime's error allocator; null (the default) without a runtime.
    static kyrma::Allocator *errorAllocator(ryhzx::Runtime *runtime);

    // Makes `*result` the error `message` of `name`, its frame holding
    // copies of the `count` arguments; returns -1.
    static int raise(RYHZX_CALL_PARAMETERS, std::string_view message);

    // The same without argument values; returns -1.
    static int raiseBare(Value            *result,
                         const char       *name,
                         bool              details,
                         ryhzx::Runtime   *runtime,
                         std::string_view  message);

    // Reads arguments 0 and 1 as numbers, both before the caller checks
    // either; false with the first failed read's error in `*result`.
    static bool getTwoNumbers(double *first, double *second, RYHZX_CALL_PARAMETERS)
    {
        // Inline for the common case: the arithmetic operators call this
        // once per formula step.
        if (count >= 2 && arguments[0].kind() == Value::e_NUMBER
            && arguments[1].kind() == Value::e_NUMBER) {
            *first  = arguments[0].number();
            *second = arguments[1].number();
            return true;
        }
        return readTwoNumbers(first, second, result, name, details, arguments,
                              count, runtime);
    }

    // `getTwoNumbers` for a division: false also when the divisor
    // `*second` is zero, with `zeroMessage` raised.  Inline like
    // `getTwoNumbers`: the division operator calls it once per step.
    static bool getDivision(double          *first,
                            double          *second,
                            std::string_view zeroMessage,
                            RYHZX_CALL_PARAMETERS)
    {
        if (!getTwoNumbers(first, second, result, name, details, arguments,
                           count, runtime)) {
            return false;
        }
        if (*second == 0) {
            raise(result, name, details, arguments, count, runtime, zeroMessage);
            return false;
        }
        return true;
    }

    // `getTwoNumbers` through the accessors, whose errors it leaves.
    static bool readTwoNumbers(double *first, double *second, RYHZX_CALL_PARAMETERS);

    // Whether the call has at least `needed` arguments; otherwise `*result`
    // holds the argument-index error of `ryhzx::ArgumentUtil` for the first
    // missing one and the result is false.
    static bool hasArguments(unsigned needed, RYHZX_CALL_PARAMETERS);
};

}  // namespace ryhzx

#endif
