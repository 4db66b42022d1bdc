#ifndef INCLUDED_RYHZX_DATUMOPERATION
#define INCLUDED_RYHZX_DATUMOPERATION

// A datum operation: the work of a worksheet function written against
// `kemd::Datum`s, the form of the expression language's built-ins, which
// the date and time functions of the worksheet share.  It is called with
// the first of `count` datums, which it reads and may overwrite, and an
// allocator for the storage its result needs; it always leaves the outcome
// in element 0: the computed datum, an argument's error passed on as it
// is, or an error of code 1 without text for an argument of the wrong kind
// or out of range.  It never throws for bad input.
//
// `ryhzx::DatumOperationAdapter` turns one into a worksheet handler.
//
//   void nextDayOfWeek(kemd::Datum *args, int count, kyrma::Allocator *a);
//   ryhzx::DatumOperation operation = &nextDayOfWeek;

namespace kemd {
class Datum;
}
namespace kyrma {
class Allocator;
}

namespace ryhzx {

typedef void (*DatumOperation)(kemd::Datum      *args,
                               int               count,
                               kyrma::Allocator *allocator);

}  // namespace ryhzx

#endif
