#ifndef INCLUDED_JATX_VALUECOMPARE
#define INCLUDED_JATX_VALUECOMPARE

// The one comparison of expression values, used by the comparison
// operators, the lookup and matching functions and the filters of views:
// six comparisons over every value kind, with text compared without
// regard to ASCII letter case (`compare`) or byte by byte
// (`compareCaseSensitive`).
//
// A comparison answers whether the pair is comparable for that kind, and
// if so the truth in `*result`; a caller turns "not comparable" into an
// error value.  The rules, by effective type:
// - nil is below every value that is not an error, and equal to nil;
// - an error is only NOT_EQUAL to anything, itself included;
// - numbers compare by value across their kinds (a 64-bit integer exactly
//   against a double; a decimal against another kind as doubles); a NaN
//   makes only NOT_EQUAL true; a BOOLEAN against a number compares the
//   number's truth (non-zero is true);
// - dates, times, datetimes and intervals in time order;
// - texts of any representation by their bytes: case-sensitive as
//   strncmp over the common length, then the shorter first;
// - sequences (and ARRAYs) element by element; aggregates (and MAPs) only
//   for EQUAL and NOT_EQUAL, by their keys and values;
// - other pairs of different kinds only for EQUAL (false) and NOT_EQUAL
//   (true); two values of another kind (binaries, script objects) are not
//   comparable at all.
// Elements of sequences are read with `allocator` (null: the default
// allocator), from which views of arrays and maps are never made.
//
// Thread safety: reentrant.
//
//   bool less;
//   if (jatx::ValueCompare::compare(&less, a, b, jatx::ValueCompare::e_LESS,
//                                   allocator)) { ... }

namespace kemd {
class Datum;
}
namespace kyrma {
class Allocator;
}

namespace jatx {

struct ValueCompare {
    enum Comparison {
        e_LESS          = -1,
        e_EQUAL         = 0,
        e_GREATER       = 1,
        e_LESS_EQUAL    = 2,
        e_GREATER_EQUAL = 3,
        e_NOT_EQUAL     = 4
    };

    // Whether `a` and `b` are comparable for `comparison` (texts without
    // regard to letter case); if so `*result` is the answer.  A comparison
    // outside the six kinds is never comparable.
    static bool compare(bool              *result,
                        const kemd::Datum &a,
                        const kemd::Datum &b,
                        int                comparison,
                        kyrma::Allocator  *allocator);

    // The same with texts compared byte by byte.
    static bool compareCaseSensitive(bool              *result,
                                     const kemd::Datum &a,
                                     const kemd::Datum &b,
                                     int                comparison,
                                     kyrma::Allocator  *allocator);
};

}  // namespace jatx

#endif
