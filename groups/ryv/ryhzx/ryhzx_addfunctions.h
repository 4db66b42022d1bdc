#ifndef INCLUDED_RYHZX_ADDFUNCTIONS
#define INCLUDED_RYHZX_ADDFUNCTIONS

// Addition and subtraction of worksheet values by kind: the functions
// "plus" (any number of arguments, sequences summed first) and "minus"
// (two), and the operations behind them.
//
// Kinds: numbers add as doubles; a number counts days when it meets a
// date, a datetime or an interval; a date takes part as the datetime at its
// midnight, so a date result is always a datetime.  `add`'s table:
//
//   left \ right  nil  number    interval  datetime  date
//   number        E    number    interval  datetime  datetime
//   interval      E    interval  interval  datetime  datetime
//   datetime      E    datetime  datetime  E         E
//   date          E    datetime  datetime  E         E
//   (any other kind, nil included, with anything: E)
//
// A sequence operand of `add` is first replaced by its sequence sum (the
// sum of its elements, nested sequences summed the same way; an empty
// sequence sums to nil), which then takes the left place.  `subtract` has
// no sequence rule: number - number, interval - number or interval,
// datetime or date - number or interval (their negation added), and
// datetime or date - datetime or date (the exact interval).  Every other
// pair fails with "This operation is not supported with this combination
// of argument types."; so do errors (they are not passed through).
//
// Days and times: a datetime plus n days moves by the whole days of n and
// then by the fraction in whole milliseconds (truncated); a datetime plus
// an interval moves by the interval's whole milliseconds; an interval plus
// n adds n days in whole milliseconds.  A result outside 0001-01-01 ..
// 9999-12-31, or an interval whose days leave 32 bits, fails with
// "The result is outside the range of dates and intervals.".
//
// Failures are error values in the context's result (status -1) that name
// the context's function and hold copies of the call's arguments; handlers
// return 0 or -1 (see `ryhzx::Prim`).
//
// Thread safety: as the values.
//
//   ryhzx::Value args[2];   // a date and 1.5
//   ryhzx::AddFunctions::plus(&result, "", true, args, 2, &runtime, nullptr);
//   // result: the datetime 36 hours after the date's midnight

#include <ryhzx_handlerutil.h>
#include <ryhzx_value.h>

#include <memory>

namespace kyrma {
class Allocator;
}
namespace ryhzx {
class Runtime;
}

namespace ryhzx {

// What one arithmetic operation needs for its outcome and its errors.
struct ArithmeticContext {
    const char       *function  = "";        // named by the errors
    Value            *result    = nullptr;   // receives every outcome
    int               status    = 0;         // 0 or -1 after an operation
    bool              details   = false;
    const Value      *arguments = nullptr;   // the call's, for the errors
    unsigned          count     = 0;
    ryhzx::Runtime   *runtime   = nullptr;
    kyrma::Allocator *temporary = nullptr;
};

struct ArithmeticUtil {
    // Writes `left` + `right` into `context->result` and sets the status.
    // The operands may not be the result itself.
    static void add(const Value       &left,
                    const Value       &right,
                    ArithmeticContext *context);

    // Writes `left` - `right` the same way.
    static void subtract(const Value       &left,
                         const Value       &right,
                         ArithmeticContext *context);
};

// The sum of one sequence: the first element ("plus" of it alone: a nested
// sequence summed, anything else taken as it is), then each further one
// added in order, stopping at the first failure, whose error becomes the
// sum.
class SequenceSum {
  public:
    // Sums `sequence` (null: empty) with the names and arguments of
    // `context` for its errors; `context` outlives the object.
    SequenceSum(std::shared_ptr<const ValueVector> sequence,
                const ArithmeticContext           *context);

    SequenceSum(const SequenceSum &)            = delete;
    SequenceSum &operator=(const SequenceSum &) = delete;

    // Stores the sum (or the error) in `*into` and returns the status; an
    // empty sequence leaves `*into` as it is and succeeds.
    int sum(Value *into);

  private:
    // Takes the next element into the accumulator.
    void step();

    Value                              d_accumulator;
    int                                d_status;
    Value                              d_scratch;
    std::shared_ptr<const ValueVector> d_sequence;
    std::size_t                        d_position;
    bool                               d_started;
    ArithmeticContext                  d_context;   // result: accumulator
};

// The handlers (`ryhzx::Prim`).
struct AddFunctions {
    // "plus": no arguments fails with "no arguments" (named "plus", no
    // argument values); one sequence gives its sum (an empty one itself);
    // otherwise the first argument, whatever its kind, then each further
    // one added in order.
    static PrimFunction plus;

    // "minus": argument 0 - argument 1 (fewer fails with the argument
    // index error).
    static PrimFunction minus;
};

}  // namespace ryhzx

#endif
