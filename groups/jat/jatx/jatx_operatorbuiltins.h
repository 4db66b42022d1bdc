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

namespace kemd {
class Datum;
}
namespace kyrma {
class Allocator;
}

namespace jatx {

struct OperatorBuiltins {
    static constexpr int k_SIZE = 25;

    // The 25 records, "&" to "LENGTH", in table order.
    static const FunctionRecord *records();

    // The temporal "+" of `args[0]` and `args[1]` (a DATE or DATETIME and
    // an interval, either way round, or two intervals) into `args[0]`, with
    // the operator's errors; the handler the date functions share.
    static void dateAddInterval(kemd::Datum      *args,
                                int               count,
                                kyrma::Allocator *allocator);
};

}  // namespace jatx

#endif
