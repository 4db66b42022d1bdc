#ifndef INCLUDED_RYHZX_AGGREGATEFUNCTIONS
#define INCLUDED_RYHZX_AGGREGATEFUNCTIONS

// Counting and running aggregates of worksheet formulas.  Most are steps
// that "fold" calls with the aggregate so far as the first argument:
//
// - count(values ...): the numbers at any depth of sequences;
// - count_acc(a, x): a + count(x); counta_acc(a, x): a + 1;
// - multacc(a, x, y): a + the sum of products of x and y
//   (`StatisticsUtil::sumOfProducts`);
// - stdev_worker([n, s, q], x ...): a new [n, s, q] from the runtime's
//   sequence pool with every top-level number x counted, summed and summed
//   squared; its errors name "stdev_work" and carry the arguments;
// - stdev([n, s, q]) (sample) and stdevp (population) finish it;
// - average_worker(x ...): [count, sum] kept in the result slot and
//   updated in place, so that a fold does not copy it each step; a slot
//   that holds no sequence of two numbers starts again from [0, 0];
// - partialsum/partialprod(x ...): the running sums (products) as a new
//   sequence; partialsumacc/partialprodacc(accumulator, x): appends the
//   next running value to the accumulator sequence in place (nil: a new
//   one).
//
// Every check comes before any in-place change: a failing call leaves the
// shared sequences as they were.  Sequence storage is tagged "primavg",
// "partialsums" and "partialprod" under tagged allocation.
//
// Thread safety: no shared state; in-place steps change sequences shared
// with the caller's values.
//
//   ryhzx::AggregateFunctions::count(&r, "count", true, args, n, &rt, nullptr);

#include <ryhzx_handlerutil.h>

namespace ryhzx {

struct AggregateFunctions {
    static PrimFunction count;
    static PrimFunction countAcc;
    static PrimFunction countaAcc;
    static PrimFunction multacc;
    static PrimFunction stdevWorker;
    static PrimFunction stdev;
    static PrimFunction stdevp;
    static PrimFunction averageWorker;
    static PrimFunction partialsum;
    static PrimFunction partialprod;
    static PrimFunction partialsumacc;
    static PrimFunction partialprodacc;
};

}  // namespace ryhzx

#endif
