#ifndef INCLUDED_RYHZX_ORDERFUNCTIONS
#define INCLUDED_RYHZX_ORDERFUNCTIONS

// Order statistics and sums of products of worksheet formulas: "small" and
// "large" (the k-th smallest and largest number), "median", "rank" and
// "sumproduct".
//
// "small", "large", "median" and "rank" work on the numbers collected from
// their values at any depth of sequences, in traversal order, into a
// temporary list of doubles from the call's temporary allocator (other
// kinds are skipped); "small" and "large" select in linear time, "median"
// and "rank" sort once.  Ascending order puts NaNs after every number.
//
// - small(sequence, k), large(sequence, k): k truncated, at least 1 and at
//   most the count of numbers;
// - median(values ...): the middle number, or the mean of the two middle
//   ones;
// - rank(v, sequence [, order]): v's rank among the numbers, descending
//   unless order is a non-zero number; ties share the best rank; v must
//   occur; fewer than two arguments fail with the argument index error;
// - sumproduct(values ...): with a first argument that is a sequence of
//   length L other than 1, the sum over i of the products of the elements
//   i of every argument (each a sequence of length L; a term with an
//   element that is neither a number nor an error is 0); otherwise the
//   product of the arguments (one-element sequences standing for their
//   element), 0 as soon as one is not a number.
//
// The errors, named after the call (those of "sumproduct"'s checks name
// "sumproduct"), carry no argument values: "small() takes a range and an
// index.", "small() needs a positive index.", "the first argument to
// small() must contain at least 1 number", "small() index out of range."
// (and the same of "large()"); "median() takes at least 1 argument.";
// "rank() takes number and a range.", "rank() takes number and a range and
// an integer sort order.", "rank() does not work on empty lists.", "rank()
// value not in range."; "sumproduct(array1, array2, array3, ...)"; and,
// composed only with details, "SumProduct error in arg <k>", "SumProduct
// arg <k> doesn't have length <L>", "SumProduct error in range arg <k>".
//
// Thread safety: as the values.
//
//   ryhzx::OrderFunctions::median(&result, "", false, args, n, &rt, nullptr);

#include <ryhzx_handlerutil.h>

#include <cstddef>
#include <memory_resource>
#include <vector>

namespace ryhzx {

struct StatisticsUtil {
    // Appends the numbers among the `count` values at `values`, and at any
    // depth of their sequences, to `*numbers` in traversal order.
    static void collectNumbers(const Value               *values,
                               std::size_t                count,
                               std::pmr::vector<double>  *numbers);

    // How many numbers the `count` values at `values` hold at any depth of
    // their sequences.
    static std::size_t countNumbers(const Value *values, std::size_t count);

    // The sum over positions i of the products of `lhs[i]` and `rhs[i]`
    // (`count` each): numbers multiply, sequences of one length recurse,
    // other pairs add nothing; sequences of different lengths set
    // `*mismatch` and stop the sum at once.
    static double sumOfProducts(const Value *lhs,
                                const Value *rhs,
                                std::size_t  count,
                                bool        *mismatch);
};

// The handlers (`ryhzx::Prim`).
struct OrderFunctions {
    static PrimFunction small;
    static PrimFunction large;
    static PrimFunction median;
    static PrimFunction rank;
    static PrimFunction sumproduct;
};

}  // namespace ryhzx

#endif
