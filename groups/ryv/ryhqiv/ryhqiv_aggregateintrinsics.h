#ifndef INCLUDED_RYHQIV_AGGREGATEINTRINSICS
#define INCLUDED_RYHQIV_AGGREGATEINTRINSICS

// The intrinsic compilers (ryhqiv_intrinsiccompiler.h) of aggregates and
// higher-order calls.  A range argument of an aggregate is not read into
// one array: it becomes a fold (worksheet function "fold") of an
// accumulator over the range, the other arguments stay nodes:
//   sum(A1:A3, 5)      sum(fold(sum, 0, A1:A3), 5)      (max, min: nil;
//                      concatenate: ""; product: 1)
//   count(x, A1:A3)    fold(count_acc, count_acc(0, x), A1:A3)   (counta)
//   average(r)         divide(fold(sum, 0, r), fold(count_acc, 0, r))
//   average(a, b)      divide(sum(a, b), count(a, b))
//   wtavg(v, w)        catch(divide(Σ v·w, Σ w), -1, 0)   (two ranges or
//                      two nodes; weighted_average takes (w, v))
//   partialsum(r)      fold(partialsumacc, nil, r)        (partialprod)
//   stdev(a, b)        stdev(fold(stdev_worker, [0, 0, 0], flatten(a, b)))
//   match(x, r, ...)   match with ranges kept as range values
//   foldl("+", i, s)   fold(plus, i, s)    map("abs", s)   map(abs, s)
// A refusal without a message (a range among several average arguments,
// wtavg with one range, match with fewer than 2 arguments, foldl and map
// without a constant function name) leaves the output without an error
// value; the formula compiler then says "intrinsic compile failed".
//
// Thread safety: the runtime's thread.
//
//   ryhqiv::IntrinsicCompiler sum =
//       ryhqiv::AggregateIntrinsics::compilerFor(ryhqiv::IntrinsicTable::e_SUM);

#include <ryhqiv_intrinsiccompiler.h>

namespace ryhqiv {

struct AggregateIntrinsics {
    // The compiler of row `id`, or null when the row is not one of these
    // (stdev and stdevp are generic rows behind `compileStdev`).
    static IntrinsicCompiler compilerFor(unsigned id);
};

}  // namespace ryhqiv

#endif
