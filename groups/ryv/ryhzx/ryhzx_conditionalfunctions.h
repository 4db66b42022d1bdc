#ifndef INCLUDED_RYHZX_CONDITIONALFUNCTIONS
#define INCLUDED_RYHZX_CONDITIONALFUNCTIONS

// Tolerance comparisons, the error functions and the conditional aggregates
// of worksheet formulas.
//
// - fuzzycmp(a, b, rel, abs): `kemb::FuzzyCompareUtil::fuzzyCompare` as the
//   number -1, 0 or 1;
// - fuzzyeq/ne/lt/le/gt/ge(a, b [, rel [, abs]]): the number 1 when the
//   comparison (defaults rel 1e-12, abs 1e-24) holds, else 0.  These seven
//   check the count ("arg count error.") and then that every argument is a
//   number ("arg type error."); nothing is converted;
// - doubleequal(a, b, digits): the logical 10^-digits > |a - b|;
// - error([message]): always fails, with a frame holding the name and the
//   message ("Error" when empty) whatever the details flag;
// - is_err(x): whether x is an error value;
// - countif(predicate, data), sumif(predicate, data [, sumData]): the
//   predicate (a foreign function, built by the engine from a criterion
//   with `ryhzx::CriterionUtil`) is called with each element; a call that
//   succeeds with logical true selects it.  Nested sequences are walked
//   recursively (sumif in step with sumData); range elements are passed as
//   they are.  A wrong kind of argument is an error without details;
//   lengths that differ raise "requires ranges to be the same length type"
//   under "sumif".  A failed predicate call ends the aggregate with the
//   predicate's own error in the result slot, as a criterion error
//   reaches the formula.
//
// Thread safety: no shared state.
//
//   ryhzx::ConditionalFunctions::fuzzyeq(&r, "fuzzyeq", true, args, 2, &rt, nullptr);

#include <ryhzx_handlerutil.h>

namespace ryhzx {

struct ConditionalFunctions {
    static constexpr double k_DEFAULT_RELATIVE = 1e-12;
    static constexpr double k_DEFAULT_ABSOLUTE = 1e-24;

    static PrimFunction fuzzycmp;
    static PrimFunction fuzzyeq;
    static PrimFunction fuzzyne;
    static PrimFunction fuzzylt;
    static PrimFunction fuzzyle;
    static PrimFunction fuzzygt;
    static PrimFunction fuzzyge;
    static PrimFunction doubleequal;
    static PrimFunction error;
    static PrimFunction isErr;
    static PrimFunction countif;
    static PrimFunction sumif;
};

}  // namespace ryhzx

#endif
