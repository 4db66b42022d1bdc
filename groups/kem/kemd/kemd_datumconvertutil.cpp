#include <kemd_datumconvertutil.h>

#include <kemb_fuzzycompareutil.h>
#include <kemb_numericutil.h>

#include <climits>

namespace kemd {
namespace {

const double k_RELATIVE_TOLERANCE = 1e-5;
const double k_ABSOLUTE_TOLERANCE = 1e-24;

// Whether `value` truncated toward zero is an integer of the target type
// that the fuzzy comparison finds equal to it; stores the truncation.  A
// NaN or a value whose truncation lies outside the type has none.
bool truncateToInt(int *truncated, double value)
{
    if (!(value > -2147483649.0 && value < 2147483648.0)) {
        return false;
    }
    *truncated = int(value);
    return 0 == kemb::FuzzyCompareUtil::fuzzyCompare(value, *truncated,
                                                     k_RELATIVE_TOLERANCE,
                                                     k_ABSOLUTE_TOLERANCE);
}

bool truncateToInt64(std::int64_t *truncated, double value)
{
    // -2^63 is exact as a double; the next double below it is the first
    // whose truncation is out of range.
    if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) {
        return false;
    }
    *truncated = std::int64_t(value);
    return 0 == kemb::FuzzyCompareUtil::fuzzyCompare(value,
                                                     double(*truncated),
                                                     k_RELATIVE_TOLERANCE,
                                                     k_ABSOLUTE_TOLERANCE);
}

}  // namespace

int DatumConvertUtil::toInt(int *result, const Datum &datum)
{
    switch (datum.type()) {
      case Datum::e_INTEGER:
        *result = datum.theInteger();
        return 0;
      case Datum::e_DOUBLE: {
        int truncated;
        if (!truncateToInt(&truncated, datum.theDouble())) {
            return 1;
        }
        *result = truncated;
        return 0;
      }
      case Datum::e_INTEGER64: {
        const std::int64_t value = datum.theInteger64();
        if (value < INT_MIN || value > INT_MAX) {
            return 1;
        }
        *result = int(value);
        return 0;
      }
      default:
        return 1;
    }
}

int DatumConvertUtil::toInt64(std::int64_t *result, const Datum &datum)
{
    switch (datum.type()) {
      case Datum::e_INTEGER:
        *result = datum.theInteger();
        return 0;
      case Datum::e_DOUBLE: {
        std::int64_t truncated;
        if (!truncateToInt64(&truncated, datum.theDouble())) {
            return 1;
        }
        *result = truncated;
        return 0;
      }
      case Datum::e_STRING:
        // The parser's own codes (-1 .. -4) are all failures here: a caller
        // that tests for 1 must not take one of them for success.
        return 0 == kemb::NumericUtil::parseInt64(result, datum.theString())
                   ? 0
                   : 1;
      case Datum::e_INTEGER64:
        *result = datum.theInteger64();
        return 0;
      default:
        return 1;
    }
}

int DatumConvertUtil::toDouble(double *result, const Datum &datum)
{
    switch (datum.type()) {
      case Datum::e_INTEGER:
        *result = datum.theInteger();
        return 0;
      case Datum::e_DOUBLE:
        *result = datum.theDouble();
        return 0;
      case Datum::e_INTEGER64: {
        const std::int64_t value     = datum.theInteger64();
        const double       converted = double(value);
        // 2^63 is the one rounding result that does not convert back.
        if (converted >= 9223372036854775808.0
            || std::int64_t(converted) != value) {
            return 1;
        }
        *result = converted;
        return 0;
      }
      default:
        return 1;
    }
}

}  // namespace kemd
