#ifndef INCLUDED_JATX_OPERATORBUILTINS
#define INCLUDED_JATX_OPERATORBUILTINS

// The operators of the expression language as built-in functions named by
// their symbols: "a + b" calls "+" of two arguments, "-a" calls "-" of one.
// The table holds the comparisons (caseless and case-sensitive), "&"
// (bitwise and of integers, else concatenation), unary "+" and "-", the
// four arithmetic operators on numbers and on dates, times and intervals,
// logical not and length.
//
// Numbers: two numbers of one kind compute in doubles (two INTEGERs give a
// DOUBLE), two DECIMAL64s in decimal64; numbers of different kinds in
// doubles.  Dates, times and intervals follow the temporal table: a date
// or datetime plus or minus an interval is a DATETIME, the difference of
// two dates, times or datetimes an interval, an interval scaled or divided
// by a number an interval, the ratio of two intervals a DOUBLE; every other
// pairing, and every result outside the calendar or the interval range, is
// "#VALUE!".  A zero divisor gives "#DIV/0!".  An error operand is the
// result, the first one when both are errors.
//
// Every handler follows the handler contract of jatx_functionrecord.h.
//
// Thread safety: a constant table and reentrant handlers.
//
//   resolver.addFunctions(jatx::OperatorBuiltins::records(),
//                         jatx::OperatorBuiltins::k_SIZE);

#include <jatx_functionrecord.h>

#include <kemd_datum.h>

#include <bit>

namespace kyrma {
class Allocator;
}

namespace jatx {

struct OperatorBuiltins {
    static constexpr int k_SIZE = 25;

    // The operators whose common case, plain numbers (DOUBLEs that are
    // neither NaN nor +infinity: the untagged datums), an evaluator may
    // compute in place of calling the handler; the comparisons of both
    // letter-case forms compare numbers alike.
    enum InPlace {
        e_NOT_IN_PLACE = 0,
        e_ADD,
        e_SUBTRACT,
        e_MULTIPLY,
        e_DIVIDE,
        e_LESS,
        e_LESS_EQUAL,
        e_EQUAL,
        e_GREATER,
        e_GREATER_EQUAL,
        e_NOT_EQUAL,
        e_NEGATE
    };

    // The 25 records, "&" to "LENGTH", in table order.
    static const FunctionRecord *records();

    // Which in-place operator `handler` is (a handler of this table), or
    // `e_NOT_IN_PLACE` for any other function.
    static int inPlaceOperation(HandlerFunction handler);

    // The binary operator `OPERATION` (`e_ADD` .. `e_NOT_EQUAL`) of
    // `args[0]` and `args[1]` into `args[0]`, as its handler computes it,
    // when both are plain numbers (and a divisor is not 0); false, nothing
    // changed, otherwise: the handler then decides.
    template <int OPERATION>
    static bool computeInPlace(kemd::Datum *args)
    {
        return compute<OPERATION>(args, args[0], args[1]);
    }

    // The same of `x` and `y` into `*result` (which may be `x`), for an
    // evaluator that has not put `y` on its stack.
    template <int OPERATION>
    static bool compute(kemd::Datum       *result,
                        const kemd::Datum &x,
                        const kemd::Datum &y);

    // `-args[0]` when it is a plain number, as the handler computes it;
    // false, nothing changed, otherwise.
    static bool negateInPlace(kemd::Datum *args);

    // The temporal "+" of `args[0]` and `args[1]` (a DATE or DATETIME and
    // an interval, either way round, or two intervals) into `args[0]`, with
    // the operator's errors; the handler the date functions share.
    static void dateAddInterval(kemd::Datum      *args,
                                int               count,
                                kyrma::Allocator *allocator);
};

template <int OPERATION>
inline bool OperatorBuiltins::compute(kemd::Datum       *result,
                                      const kemd::Datum &x,
                                      const kemd::Datum &y)
{
    if (x.isTagged() || y.isTagged()) {
        return false;
    }
    // Untagged words are the doubles themselves.
    const double a = std::bit_cast<double>(x.word());
    const double b = std::bit_cast<double>(y.word());
    switch (OPERATION) {
      case e_ADD: *result = kemd::Datum::createDouble(a + b); return true;
      case e_SUBTRACT: *result = kemd::Datum::createDouble(a - b); return true;
      case e_MULTIPLY: *result = kemd::Datum::createDouble(a * b); return true;
      case e_DIVIDE:
        if (b == 0) {
            return false;  // "#DIV/0!" is the handler's
        }
        *result = kemd::Datum::createDouble(a / b);
        return true;
      case e_LESS: *result = kemd::Datum::createBoolean(a < b); return true;
      case e_LESS_EQUAL: *result = kemd::Datum::createBoolean(a <= b); return true;
      case e_EQUAL: *result = kemd::Datum::createBoolean(a == b); return true;
      case e_GREATER: *result = kemd::Datum::createBoolean(a > b); return true;
      case e_GREATER_EQUAL: *result = kemd::Datum::createBoolean(a >= b); return true;
      default: *result = kemd::Datum::createBoolean(!(a == b)); return true;
    }
}

inline bool OperatorBuiltins::negateInPlace(kemd::Datum *args)
{
    if (args[0].isTagged()) {
        return false;
    }
    args[0] = kemd::Datum::createDouble(-std::bit_cast<double>(args[0].word()));
    return true;
}

}  // namespace jatx

#endif
