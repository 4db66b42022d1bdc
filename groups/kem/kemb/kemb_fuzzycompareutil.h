#ifndef INCLUDED_KEMB_FUZZYCOMPAREUTIL
#define INCLUDED_KEMB_FUZZYCOMPAREUTIL

// Three-way comparison of doubles that treats nearly equal values as equal:
// within an absolute tolerance, or within a relative tolerance of their
// mean.  The expression language compares with relative 1e-12 and absolute
// 1e-24; integer detection of doubles uses relative 1e-5 and absolute 1e-24.
//
// Requires nothing; pure, callable from any thread.
//
//   if (kemb::FuzzyCompareUtil::fuzzyCompare(a, b, 1e-12, 1e-24) == 0) {
//       // a and b are equal for the expression language
//   }

namespace kemb {

struct FuzzyCompareUtil {
    // Returns 0 when `a` and `b` are equal within the tolerances, else -1
    // when a < b and 1 otherwise (so a NaN on either side gives 1).  Values
    // of opposite sign (a == -b) are equal only within `absoluteTolerance`;
    // other pairs are equal when |a - b| <= absoluteTolerance or
    // |a - b| / |(a + b) / 2| <= relativeTolerance.
    static int fuzzyCompare(double a,
                            double b,
                            double relativeTolerance,
                            double absoluteTolerance);
};

}  // namespace kemb

#endif
