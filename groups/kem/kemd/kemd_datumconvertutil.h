#ifndef INCLUDED_KEMD_DATUMCONVERTUTIL
#define INCLUDED_KEMD_DATUMCONVERTUTIL

// Reading numbers out of datums the way script adapters want them: a
// script number arrives as a DOUBLE, so an integer parameter accepts a
// double that is integral within a small tolerance (100000.4 reads as
// 100000; 2.5 does not), as well as INTEGER and INTEGER64 values that fit.
// Every function returns 0 with the result stored, or 1 with the result
// untouched; the caller writes its own message.
//
// Requires nothing of the datum's type.  Thread safety: pure; callable from
// any thread.
//
//   int port;
//   if (0 != kemd::DatumConvertUtil::toInt(&port, argument)) {
//       return fail("port: expected an integer");
//   }

#include <kemd_datum.h>

#include <cstdint>

namespace kemd {

struct DatumConvertUtil {
    // INTEGER: the value.  DOUBLE: its truncation toward zero, when that is
    // a 32-bit integer and the fuzzy comparison (relative tolerance 1e-5,
    // absolute 1e-24) finds the double equal to it.  INTEGER64: the value
    // when it fits in 32 bits.  Anything else fails.
    static int toInt(int *result, const Datum &datum);

    // INTEGER: the value.  DOUBLE: as `toInt`, with 64-bit integers.
    // STRING: the text read as
    // a strict decimal integer by `kemb::NumericUtil::parseInt64` ("0", or
    // an optional '-' and digits without a leading zero; at most 20
    // characters; within the 64-bit range).  INTEGER64: the value.
    // Anything else fails.
    static int toInt64(std::int64_t *result, const Datum &datum);

    // INTEGER: the value, exactly.  DOUBLE: the value (the NaN form reads as
    // the quiet NaN).  INTEGER64: the nearest double, when converting it
    // back gives the same integer.  Anything else fails.
    static int toDouble(double *result, const Datum &datum);
};

}  // namespace kemd

#endif
