#include <kemb_fuzzycompareutil.h>

#include <cmath>

namespace kemb {

namespace {

// Values that are not near each other: their plain order, where "not less"
// also covers a NaN operand.
int signRule(double a, double b)
{
    return a < b ? -1 : 1;
}

}  // close unnamed namespace

int FuzzyCompareUtil::fuzzyCompare(double a,
                                   double b,
                                   double relativeTolerance,
                                   double absoluteTolerance)
{
    if (a == b) {
        return 0;
    }
    const double difference = std::fabs(a - b);
    if (a == -b) {
        // Opposites have a mean of zero: only the absolute test is
        // meaningful.
        return difference <= absoluteTolerance ? 0 : signRule(a, b);
    }
    if (difference <= absoluteTolerance) {
        return 0;
    }
    if (difference / std::fabs((a + b) / 2) <= relativeTolerance) {
        return 0;
    }
    return signRule(a, b);
}

}  // namespace kemb
