#ifndef INCLUDED_TUZR_LOCALFUNCTIONS
#define INCLUDED_TUZR_LOCALFUNCTIONS

// The function table every record expression set consults after the
// worksheet namespace and before the built-in library: clock functions
// that read the set's neighbourhood rather than the system clock, and
// rounding functions computed in decimal64 so that decimal inputs keep a
// decimal result and doubles round on their decimal digits.
//
//   "DATE"/"TODAY", "NOW"/"DATETIME", "NOWTIME"/"TIME"   0 arguments
//   "CEILING", "FLOOR", "ROUND", "ROUNDDOWN", "ROUNDUP"  2 arguments
//
// Rounding takes the decimal path when x is a decimal64 and the second
// argument an integer, a double, a 64-bit integer or a decimal64; the
// double path otherwise (arguments converted to doubles first).  Errors
// are error datums with a code only: 2 ("#DIV/0!"), 3 ("#NUM!").  Digits
// counts are truncated toward zero after saturation: NaN gives "#NUM!",
// counts beyond +-308 are clamped.
//
// Each clock call reads the current-time variable once.  The functions
// follow the expression calling convention: the result replaces args[0].
//
// Thread safety: one thread, the set's.
//
//   jatx::SimpleResolver local(allocator);
//   tuzr::LocalFunctions::install(&local, neighborhood.currentTimeVariable());

#include <ryhqiv_neighborhood.h>

namespace jatx {
class SimpleResolver;
}
namespace kemd {
class Datum;
}
namespace kyrma {
class Allocator;
}

namespace tuzr {

struct LocalFunctions {
    typedef ryhqiv::Neighborhood::CurrentTimeVariable CurrentTimeVariable;

    // How the rounding functions round: to nearest (halves away from
    // zero), toward zero, away from zero.
    enum RoundMode { e_NEAREST, e_DOWN, e_UP };

    // The double path of ROUND, ROUNDDOWN and ROUNDUP for `x` and a digits
    // count already truncated: `x` as the decimal a user means by it
    // (`kemdfp::DecimalCore::fromDouble`), rounded in decimal64 and
    // converted back to the nearest double.
    static double roundAsDecimal(double x, int digits, RoundMode mode);

    // The same result computed in integers where that is exact: 0 to 15
    // digits and `x` zero, below 1e6 in magnitude with at most nine places,
    // or from 1e-5 to 1e15 in magnitude.  False, `*result` untouched, for
    // any other input and for the rare value whose 15-digit form is a tie;
    // `roundAsDecimal` then decides.
    static bool roundQuickly(double *result, double x, int digits, RoundMode mode);

    // Adds the table's entries to `resolver`, in the order above; the clock
    // functions read `clock` (borrowed; null: they answer error 4).
    static void install(jatx::SimpleResolver *resolver,
                        CurrentTimeVariable  *clock);

    static void ceiling(kemd::Datum *args, int count, kyrma::Allocator *allocator);
    static void floor(kemd::Datum *args, int count, kyrma::Allocator *allocator);
    static void round(kemd::Datum *args, int count, kyrma::Allocator *allocator);
    static void roundDown(kemd::Datum *args, int count, kyrma::Allocator *allocator);
    static void roundUp(kemd::Datum *args, int count, kyrma::Allocator *allocator);
};

}  // namespace tuzr

#endif
