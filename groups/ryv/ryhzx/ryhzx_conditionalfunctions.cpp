/*
 * Compares numbers within tolerances, raises and detects error values, and counts or sums the
 * elements that a predicate selects. A handler writes its answer or its error to `*result` and
 * returns 0 or -1. The fuzzy functions read their arguments through one helper and reduce to the
 * sign of a single comparison. The aggregates check the kinds of their arguments, take their own
 * hold on predicate and data, and then walk a sequence or a range, calling the predicate element
 * by element. The first failure ends the walk with its error already in the result slot.
 */
#include <ryhzx_conditionalfunctions.h>

#include <ryhzx_argumentutil.h>
#include <ryhzx_error.h>
#include <ryhzx_foreignfunction.h>
#include <ryhzx_numberutil.h>
#include <ryhzx_range.h>
#include <ryhzx_string.h>

#include <kemb_fuzzycompareutil.h>

#include <cmath>
#include <cstdint>
#include <memory>

namespace ryhzx {
namespace {

// Reads the `count` (within [minimum, 4]) number arguments of a tolerance
// function into `numbers`; false with the function's error in `*result`.
bool readTolerance(double *numbers, unsigned minimum, RYHZX_CALL_PARAMETERS)
{
    // Must come before the loop: it keeps the writes within the caller's four-element array. It
    // also means that a wrong count is reported ahead of a wrong kind.
    if (count < minimum || count > 4) {
        HandlerUtil::raiseBare(result, name, details, runtime, "arg count error.");
        return false;
    }
    for (unsigned i = 0; i < count; ++i) {
        if (arguments[i].kind() != Value::e_NUMBER) {
            HandlerUtil::raiseBare(result, name, details, runtime, "arg type error.");
            return false;
        }
        // Only the first `count` entries are written. Those after them keep what the caller put
        // there, which is how the default tolerances survive.
        numbers[i] = arguments[i].number();
    }
    return true;
}

enum FuzzyRelation { e_EQ, e_NE, e_LT, e_LE, e_GT, e_GE };

// Turns the sign `c` of a fuzzy comparison into the answer for one relation. With c = -1, e_NE,
// e_LT and e_LE hold; with c = 0, e_EQ, e_LE and e_GE do.
bool fuzzyHolds(FuzzyRelation relation, int c)
{
    switch (relation) {
      case e_EQ: return c == 0;
      case e_NE: return c != 0;
      case e_LT: return c < 0;
      case e_LE: return c <= 0;
      case e_GT: return c > 0;
      case e_GE: return c >= 0;
    }
    // Reached only for a value that is none of the enumerators.
    return false;
}

int fuzzyPredicate(FuzzyRelation relation, RYHZX_CALL_PARAMETERS)
{
    // The tolerances are filled in before the arguments are read over them. Two arguments leave
    // both defaults in place; a third replaces x[2] alone, so the absolute default still applies.
    double x[4] = {0, 0, ConditionalFunctions::k_DEFAULT_RELATIVE,
                   ConditionalFunctions::k_DEFAULT_ABSOLUTE};
    if (!readTolerance(x, 2, result, name, details, arguments, count, runtime)) {
        return -1;
    }
    const int c = kemb::FuzzyCompareUtil::fuzzyCompare(x[0], x[1], x[2], x[3]);
    result->setNumber(fuzzyHolds(relation, c) ? 1 : 0);
    return 0;
}

// An error value without details, whatever the caller's flag.
int failWithoutDetails(Value *result, const char *name, ryhzx::Runtime *runtime)
{
    return HandlerUtil::raiseBare(result, name, false, runtime, "");
}

// Calls `predicate` with `element`; 1 when it succeeds with logical true,
// 0 when it succeeds otherwise, -1 when it fails (its error then in
// `*result`).
int selectElement(ForeignFunction  *predicate,
           const Value      &element,
           Value            *result,
           bool              details,
           ryhzx::Runtime   *runtime,
           kyrma::Allocator *temporary)
{
    // The element is passed by address as the only argument, so it has to stay alive until the
    // call returns.
    const CallContext context = {details, runtime, &element, 1, nullptr, temporary};
    // Kept apart from `*result`, so that a successful predicate call leaves the handler's slot
    // alone; only a failure is moved there.
    Value             outcome;
    if (!predicate->call(&outcome, context)) {
        // A predicate may report failure without leaving an error value. The slot then gets a
        // plain error, so that a -1 from here goes with an error in `*result` either way.
        if (outcome.isError()) {
            *result = std::move(outcome);
        }
        else {
            failWithoutDetails(result, "", runtime);
        }
        return -1;
    }
    // The kind is tested before the logical is read. A predicate that succeeds with the number 1
    // therefore does not select the element.
    return outcome.kind() == Value::e_LOGICAL && outcome.logical() ? 1 : 0;
}

// What stays the same during one aggregate, handed by reference through the recursion. The
// pointers are borrowed: the handler's local `shared_ptr` keeps the predicate alive for longer
// than the walk.
struct ConditionalWalk {
    ForeignFunction  *predicate;
    Value            *result;
    bool              details;
    ryhzx::Runtime   *runtime;
    kyrma::Allocator *temporary;
};

// Counts the selected elements of `sequence`, nested sequences flattened;
// false after a failed call.
bool countSequence(const ConditionalWalk &walk, const ValueVector &sequence, double *total)
{
    for (const Value &element : sequence) {
        // A nested sequence is walked and not itself shown to the predicate; a null one adds
        // nothing. The recursion adds to the same `*total`, which is only partial after a false
        // return and is then dropped by the handler.
        if (element.kind() == Value::e_SEQUENCE) {
            if (element.sequence()
                && !countSequence(walk, *element.sequence(), total)) {
                return false;
            }
            continue;
        }
        const int selected = selectElement(walk.predicate, element, walk.result,
                                    walk.details, walk.runtime, walk.temporary);
        if (selected < 0) {
            return false;
        }
        *total += selected;
    }
    return true;
}

const char k_LENGTHS[] = "requires ranges to be the same length type";

// Sums `sums` where `data` is selected, nested sequences in step; false
// with the error in the walk's result.
bool sumSequence(const ConditionalWalk        &walk,
                 const ValueVector &data,
                 const ValueVector &sums,
                 double            *total)
{
    // Checked on entry to each level, since the loop indexes `sums` by positions of `data`. A
    // mismatch deeper down is found only when the walk gets there: for data {1, {2, 3}} and sums
    // {10, {20}}, the predicate has already seen 1.
    if (data.size() != sums.size()) {
        HandlerUtil::raiseBare(walk.result, "sumif", walk.details, walk.runtime,
                               k_LENGTHS);
        return false;
    }
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (data[i].kind() == Value::e_SEQUENCE) {
            // Only this direction is an error. A sequence in `sums` opposite a plain data element
            // is accepted and adds nothing, as it is not a number.
            if (sums[i].kind() != Value::e_SEQUENCE) {
                failWithoutDetails(walk.result, "sumif", walk.runtime);
                return false;
            }
            // Stands in for a null inner sequence, which thus counts as having length 0: it
            // matches an empty partner and fails the length check against any other.
            static const ValueVector k_NONE;
            const ValueVector &inner = data[i].sequence() ? *data[i].sequence() : k_NONE;
            const ValueVector &innerSums =
                sums[i].sequence() ? *sums[i].sequence() : k_NONE;
            if (!sumSequence(walk, inner, innerSums, total)) {
                return false;
            }
            continue;
        }
        const int selected = selectElement(walk.predicate, data[i], walk.result,
                                    walk.details, walk.runtime, walk.temporary);
        if (selected < 0) {
            return false;
        }
        // The predicate judges the data element, not the addend. A selected position whose addend
        // is no number is passed over without an error: 10, "a" and 30, all selected, add up to
        // 40.
        if (selected && sums[i].kind() == Value::e_NUMBER) {
            *total += sums[i].number();
        }
    }
    return true;
}

// The range counterpart of `sumSequence`, without recursion: an element that is a sequence goes to
// the predicate whole. The addend is fetched only for a selected position.
bool sumRange(const ConditionalWalk &walk, Range *data, Range *sums, double *total)
{
    if (data->size() != sums->size()) {
        HandlerUtil::raiseBare(walk.result, "sumif", walk.details, walk.runtime,
                               k_LENGTHS);
        return false;
    }
    const unsigned size = data->size();
    for (unsigned i = 0; i < size; ++i) {
        Value element;
        data->element(&element, walk.temporary, i);
        const int selected = selectElement(walk.predicate, element, walk.result,
                                    walk.details, walk.runtime, walk.temporary);
        if (selected < 0) {
            return false;
        }
        if (selected) {
            Value addend;
            sums->element(&addend, walk.temporary, i);
            if (addend.kind() == Value::e_NUMBER) {
                *total += addend.number();
            }
        }
    }
    return true;
}

// Besides the kind, requires a non-null pointer, because the aggregates dereference `sequence()`
// or `range()` without a further test.
bool isConditionalData(const Value &value)
{
    return (value.kind() == Value::e_SEQUENCE && value.sequence())
           || (value.kind() == Value::e_RANGE && value.range());
}

}  // namespace

RYHZX_HANDLER(ConditionalFunctions, fuzzycmp)
{
    // Needs no initial values: with a minimum of 4, a successful read has filled all four entries.
    double x[4];
    if (!readTolerance(x, 4, result, name, details, arguments, count, runtime)) {
        return -1;
    }
    result->setNumber(kemb::FuzzyCompareUtil::fuzzyCompare(x[0], x[1], x[2], x[3]));
    return 0;
}

// Defines a complete handler that forwards to `fuzzyPredicate`. The body uses the parameter names
// declared by RYHZX_HANDLER, so they have to stay in agreement.
#define RYHZX_FUZZY_PREDICATE(NAME, RELATION)                                 \
    RYHZX_HANDLER(ConditionalFunctions, NAME)                                  \
    {                                                                          \
        return fuzzyPredicate(RELATION, result, name, details, arguments,      \
                              count, runtime);                                 \
    }

RYHZX_FUZZY_PREDICATE(fuzzyeq, e_EQ)
RYHZX_FUZZY_PREDICATE(fuzzyne, e_NE)
RYHZX_FUZZY_PREDICATE(fuzzylt, e_LT)
RYHZX_FUZZY_PREDICATE(fuzzyle, e_LE)
RYHZX_FUZZY_PREDICATE(fuzzygt, e_GT)
RYHZX_FUZZY_PREDICATE(fuzzyge, e_GE)

#undef RYHZX_FUZZY_PREDICATE

RYHZX_HANDLER(ConditionalFunctions, doubleequal)
{
    if (count != 3) {
        return HandlerUtil::raise(result, name, details, arguments, count, runtime,
                                  "DOUBLEEQUAL() requires exactly 3 arguments");
    }
    for (unsigned i = 0; i < 3; ++i) {
        if (arguments[i].kind() != Value::e_NUMBER) {
            return HandlerUtil::raise(result, name, details, arguments, count,
                                      runtime,
                                      "DOUBLEEQUAL() requires real type arguments");
        }
    }
    const std::int32_t n = NumberUtil::toInt32(arguments[2].number());
    // 10^|n| by repeated squaring.
    double        power = 1;
    double        base  = 10;
    // The magnitude is formed in unsigned arithmetic, because negating the smallest int32 would
    // overflow; -2147483648 becomes 2147483648.
    std::uint32_t e     = n < 0 ? std::uint32_t(0) - std::uint32_t(n) : std::uint32_t(n);
    // For n = 2 the lowest bit of `e` is 0, so only `base` is squared, to 100; the next bit is 1
    // and `power` becomes 100. Large exponents overflow to infinity, and as `power` starts at 1
    // and only grows, no NaN can arise.
    while (e) {
        if (e & 1) {
            power *= base;
        }
        base *= base;
        e >>= 1;
    }
    // n = 2 gives 0.01 and n = -2 gives 100. For n = 400 `power` is infinite and the tolerance 0,
    // so that even equal numbers compare false.
    const double tolerance = n < 0 ? power : 1 / power;
    result->setLogical(tolerance
                       > std::fabs(arguments[0].number() - arguments[1].number()));
    return 0;
}

RYHZX_HANDLER(ConditionalFunctions, error)
{
    string message;
    // The message is optional, so it is read only when there is an argument. A failed read leaves
    // its own error in the slot; arguments after the first are ignored.
    if (count > 0
        && !ArgumentUtil::getText(&message, result, 0, name, details, arguments,
                                  count, runtime)) {
        return -1;
    }
    // Views the buffer of `message`, which must outlive the raise below. A length of 0 covers both
    // a missing argument and an empty text.
    const std::string_view text =
        message.length() ? std::string_view(message.data(), message.length())
                         : std::string_view("Error");
    // The message is the point of the call: recorded even without details.
    return HandlerUtil::raiseBare(result, name, true, runtime, text);
}

RYHZX_HANDLER(ConditionalFunctions, isErr)
{
    if (count != 1) {
        return HandlerUtil::raise(result, name, details, arguments, count, runtime,
                                  "ISERR() requires exactly 1 argument");
    }
    // An error value is ordinary input here: it is answered with true and not passed on as a
    // failure.
    result->setLogical(arguments[0].isError());
    return 0;
}

RYHZX_HANDLER(ConditionalFunctions, countif)
{
    // The count comes first, since the tests after it read arguments 0 and 1. Arguments after the
    // second are ignored.
    if (count < 2 || arguments[0].kind() != Value::e_FOREIGN_FUNCTION
        || !arguments[0].foreignFunction() || !isConditionalData(arguments[1])) {
        return failWithoutDetails(result, name, runtime);
    }
    // Shared here: the predicate may replace the caller's values.
    const std::shared_ptr<ForeignFunction> predicate = arguments[0].foreignFunction();
    const Value                            data      = arguments[1];
    const ConditionalWalk walk  = {predicate.get(), result, details, runtime, temporary};
    double     total = 0;
    if (data.kind() == Value::e_SEQUENCE) {
        if (!countSequence(walk, *data.sequence(), &total)) {
            return -1;
        }
    }
    else {
        Range         *range = data.range().get();
        const unsigned size  = range->size();
        for (unsigned i = 0; i < size; ++i) {
            Value element;
            range->element(&element, temporary, i);
            // Range elements are not flattened: a sequence inside a range is one call and counts
            // for at most 1.
            const int selected =
                selectElement(predicate.get(), element, result, details, runtime, temporary);
            if (selected < 0) {
                return -1;
            }
            total += selected;
        }
    }
    result->setNumber(total);
    return 0;
}

RYHZX_HANDLER(ConditionalFunctions, sumif)
{
    // Too many arguments give an error without details, too few the index error of `hasArguments`.
    // After both checks `count` is 2 or 3, which the choice of `sumArgument` relies on.
    if (count >= 4) {
        return failWithoutDetails(result, name, runtime);
    }
    if (!HandlerUtil::hasArguments(2, result, name, details, arguments, count,
                                   runtime)) {
        return -1;
    }
    const Value &sumArgument = count == 3 ? arguments[2] : arguments[1];
    // Data and sum data must be of the same kind, because the dispatch below looks at the kind of
    // `data` alone and then dereferences both in the same way.
    if (arguments[0].kind() != Value::e_FOREIGN_FUNCTION
        || !arguments[0].foreignFunction() || !isConditionalData(arguments[1])
        || !isConditionalData(sumArgument) || sumArgument.kind() != arguments[1].kind()) {
        return failWithoutDetails(result, name, runtime);
    }
    const std::shared_ptr<ForeignFunction> predicate = arguments[0].foreignFunction();
    const Value                            data      = arguments[1];
    // `sumArgument` refers into the caller's array, so it too is copied before the first predicate
    // call, for the same reason as the predicate and the data.
    const Value                            sums      = sumArgument;
    const ConditionalWalk walk  = {predicate.get(), result, details, runtime, temporary};
    double     total = 0;
    const bool done =
        data.kind() == Value::e_SEQUENCE
            ? sumSequence(walk, *data.sequence(), *sums.sequence(), &total)
            : sumRange(walk, data.range().get(), sums.range().get(), &total);
    if (!done) {
        return -1;
    }
    result->setNumber(total);
    return 0;
}

}  // namespace ryhzx
