/*
 * Implements "plus" and "minus" over numbers, intervals, dates and datetimes, with "plus" also
 * summing sequences. The handlers pack their call into an `ArithmeticContext` and pass pairs of
 * operands to `ArithmeticUtil`, which classifies both and picks a helper for the pair. A helper
 * leaves either a value and status 0 or an error in the context, so callers need only look at the
 * status. `SequenceSum` folds a sequence through `add`, and `add` uses `SequenceSum` for sequence
 * operands, so nested sequences recurse. An operand must not be the result slot, which is why
 * values are copied before the arithmetic.
 */
#include <ryhzx_addfunctions.h>

#include <ryhzx_handlerutil.h>
#include <ryhzx_numberutil.h>

#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimeinterval.h>

#include <cstdint>
#include <utility>

namespace ryhzx {
namespace {

const std::int64_t k_MICROSECONDS_PER_DAY = 86400000000LL;
const std::int64_t k_MILLISECONDS_PER_DAY = 86400000LL;

// Microseconds since 0001-01-01 00:00 of the first instant after
// 9999-12-31.
const std::int64_t k_END_OF_TIME =
    std::int64_t(kemt::Date::k_MAX_SERIAL) * k_MICROSECONDS_PER_DAY;

// The kinds as the dispatch sees them: a date is a datetime.
enum Operand { e_OTHER, e_NUMERIC, e_SPAN, e_INSTANT };

// Sequences fall under `e_OTHER`; `add` deals with them before it classifies, while `subtract`
// does not and so reports them as unsupported.
Operand operandOf(const Value &value)
{
    switch (value.kind()) {
      case Value::e_NUMBER:   return e_NUMERIC;
      case Value::e_INTERVAL: return e_SPAN;
      case Value::e_DATETIME:
      case Value::e_DATE:     return e_INSTANT;
      default:                return e_OTHER;
    }
}

// A datetime, or a date's midnight.
kemt::Datetime instantOf(const Value &value)
{
    if (value.kind() == Value::e_DATE) {
        return kemt::Datetime::fromSerialAndMicroseconds(
            value.date().serialDate(), 0);
    }
    return value.datetime();
}

// Writes the error to the context's current result. Function name and arguments remain those of
// the handler's call, even when the failure occurs deep inside a sequence.
void fail(ArithmeticContext *context, const char *message)
{
    context->status = HandlerUtil::raise(context->result, context->function,
                                         context->details, context->arguments,
                                         context->count, context->runtime,
                                         message);
}

void failUnsupported(ArithmeticContext *context)
{
    fail(context,
         "This operation is not supported with this combination of "
         "argument types.");
}

void failOutOfRange(ArithmeticContext *context)
{
    fail(context, "The result is outside the range of dates and intervals.");
}

// `when` moved by `microseconds`, unless that leaves the calendar.
void setMoved(ArithmeticContext    *context,
              const kemt::Datetime &when,
              std::int64_t          microseconds)
{
    // `target` serves only the check; the move itself is made on a copy of `when`. Overflow is
    // tested first, since a wrapped sum could land inside the range. The upper bound is exclusive.
    std::int64_t target = 0;
    if (__builtin_add_overflow(when.microsecondsSinceEpoch(), microseconds,
                               &target)
        || target < 0 || target >= k_END_OF_TIME) {
        failOutOfRange(context);
        return;
    }
    kemt::Datetime moved(when);
    moved.addMicroseconds(microseconds);
    context->result->setDatetime(moved);
    context->status = 0;
}

// `when` plus `days` days: the whole days first (time of day kept), then
// the fraction in whole milliseconds, truncated.
void setDatetimePlusDays(ArithmeticContext    *context,
                         const kemt::Datetime &when,
                         double                days)
{
    const std::int32_t whole  = NumberUtil::toInt32(days);
    // Widened to 64 bits so that an extreme day count cannot wrap before the range check.
    const std::int64_t serial = std::int64_t(when.serialDate()) + whole;
    if (serial < kemt::Date::k_MIN_SERIAL || serial > kemt::Date::k_MAX_SERIAL) {
        failOutOfRange(context);   // NaN and huge counts too (see toInt32)
        return;
    }
    // For 1.75 days, one whole day is added here and 0.75 * 86400000 = 64800000 milliseconds, or
    // 18 hours, below.
    kemt::Datetime moved(when);
    moved.addDays(whole);
    // |days - whole| < 1: at most a day of milliseconds.
    const std::int64_t milliseconds =
        NumberUtil::toInt64((days - whole) * double(k_MILLISECONDS_PER_DAY));
    // `setMoved` checks the range again, because the fraction can still cross the end: 9999-12-31
    // 18:00 plus 0.5 passes the serial check and fails here.
    setMoved(context, moved, milliseconds * 1000);
}

// `when` plus the whole milliseconds of the interval (`days`,
// `microseconds`).
void setDatetimePlusInterval(ArithmeticContext    *context,
                             const kemt::Datetime &when,
                             std::int64_t          days,
                             std::int64_t          microseconds)
{
    // Integer division drops what is below a millisecond, toward zero: 1999 microseconds count as
    // 1 and -1999 as -1. With 32-bit days this product fits 64 bits.
    const std::int64_t milliseconds =
        days * k_MILLISECONDS_PER_DAY + microseconds / 1000;
    std::int64_t delta = 0;
    // The step back to microseconds can overflow: 2^31 days are about 1.9E20 microseconds, beyond
    // 64 bits.
    if (__builtin_mul_overflow(milliseconds, std::int64_t(1000), &delta)) {
        failOutOfRange(context);
        return;
    }
    setMoved(context, when, delta);
}

// The interval `days` + `microseconds`, normalised, unless its days leave
// 32 bits.
void setInterval(ArithmeticContext *context,
                 std::int64_t       days,
                 std::int64_t       microseconds)
{
    // The days the normalisation will keep: whole days of the microseconds
    // moved in, then one borrowed toward zero when the signs differ.
    std::int64_t      normalised = days + microseconds / k_MICROSECONDS_PER_DAY;
    // The remainder takes the sign of `microseconds`. For 1 day and -1 microsecond it is -1, so
    // one day is borrowed and 0 days remain.
    const std::int64_t rest      = microseconds % k_MICROSECONDS_PER_DAY;
    if (normalised > 0 && rest < 0) {
        --normalised;
    }
    else if (normalised < 0 && rest > 0) {
        ++normalised;
    }
    if (normalised < INT32_MIN || normalised > INT32_MAX) {
        failOutOfRange(context);
        return;
    }
    // The original pair is stored; the figures above serve only the range check.
    context->result->setInterval(days, microseconds);
    context->status = 0;
}

// `interval` plus `days` days in whole milliseconds.
void setIntervalPlusDays(ArithmeticContext            *context,
                         const kemt::DatetimeInterval &interval,
                         double                        days)
{
    const std::int64_t milliseconds =
        NumberUtil::toInt64(days * double(k_MILLISECONDS_PER_DAY));
    // Splitting off whole days keeps the microseconds added below one day. 2.5 days are 216000000
    // milliseconds: 2 days, and 43200000 * 1000 microseconds.
    setInterval(context,
                interval.days() + milliseconds / k_MILLISECONDS_PER_DAY,
                interval.microseconds()
                    + milliseconds % k_MILLISECONDS_PER_DAY * 1000);
}

// The sum of the sequence `value` into `*sum`; on failure the error goes to
// the context's result too.
bool sumOperand(const Value &value, Value *sum, ArithmeticContext *context)
{
    // An empty sequence succeeds without writing, so `*sum` keeps the value the caller gave it.
    SequenceSum sequenceSum(value.sequence(), context);
    // `SequenceSum` works on its own copy of the context, so its error value and failure have to
    // be carried over to the caller's.
    if (sequenceSum.sum(sum) != 0) {
        *context->result = *sum;
        context->status  = -1;
        return false;
    }
    return true;
}

// `add` with a sequence operand: each sequence replaced by its sum, and the
// sum on the left.
void addSums(const Value &left, const Value &right, ArithmeticContext *context)
{
    Value        leftSum;
    Value        rightSum;
    // Pointers let an operand that is not a sequence be used in place, without a copy.
    const Value *first  = &left;
    const Value *second = &right;
    if (left.kind() == Value::e_SEQUENCE) {
        // The error is already in the context, so returning is enough.
        if (!sumOperand(left, &leftSum, context)) {
            return;
        }
        first = &leftSum;
    }
    if (right.kind() == Value::e_SEQUENCE) {
        if (!sumOperand(right, &rightSum, context)) {
            return;
        }
        second = &rightSum;
        // With only the right operand a sequence, its sum moves to the left: 1 plus the sequence
        // (2, 3) becomes 5 + 1. Two sequences keep their order.
        if (left.kind() != Value::e_SEQUENCE) {
            std::swap(first, second);
        }
    }
    ArithmeticUtil::add(*first, *second, context);
}

// The context of a handler's call.
ArithmeticContext contextOf(RYHZX_CALL_PARAMETERS, kyrma::Allocator *temporary)
{
    // The parameter macro declares `result`, `name` and the other names used here. `status` is not
    // assigned; `add` and `subtract` set it on every path, so read it only after one of them.
    ArithmeticContext context;
    context.function  = HandlerUtil::nameOf(name);
    context.result    = result;
    context.details   = details;
    context.arguments = arguments;
    context.count     = count;
    context.runtime   = runtime;
    context.temporary = temporary;
    return context;
}

}  // namespace

// Mixed pairs are accepted in either order. Two instants have no sum and end in the unsupported
// branch.
void ArithmeticUtil::add(const Value       &left,
                         const Value       &right,
                         ArithmeticContext *context)
{
    if (left.kind() == Value::e_SEQUENCE || right.kind() == Value::e_SEQUENCE) {
        addSums(left, right, context);
        return;
    }
    const Operand l = operandOf(left);
    const Operand r = operandOf(right);
    if (l == e_NUMERIC && r == e_NUMERIC) {
        context->result->setNumber(left.number() + right.number());
        context->status = 0;
    }
    else if (l == e_SPAN && r == e_SPAN) {
        const kemt::DatetimeInterval a = left.interval();
        const kemt::DatetimeInterval b = right.interval();
        // The days are added in 64 bits, leaving it to `setInterval` to reject a sum that leaves
        // 32.
        setInterval(context, std::int64_t(a.days()) + b.days(),
                    a.microseconds() + b.microseconds());
    }
    else if ((l == e_SPAN && r == e_NUMERIC) || (l == e_NUMERIC && r == e_SPAN)) {
        const bool intervalLeft = l == e_SPAN;
        setIntervalPlusDays(context,
                            (intervalLeft ? left : right).interval(),
                            (intervalLeft ? right : left).number());
    }
    else if ((l == e_INSTANT && r == e_NUMERIC)
             || (l == e_NUMERIC && r == e_INSTANT)) {
        const bool instantLeft = l == e_INSTANT;
        setDatetimePlusDays(context, instantOf(instantLeft ? left : right),
                            (instantLeft ? right : left).number());
    }
    else if ((l == e_INSTANT && r == e_SPAN) || (l == e_SPAN && r == e_INSTANT)) {
        const bool                   instantLeft = l == e_INSTANT;
        const kemt::DatetimeInterval interval =
            (instantLeft ? right : left).interval();
        setDatetimePlusInterval(context, instantOf(instantLeft ? left : right),
                                interval.days(), interval.microseconds());
    }
    else {
        failUnsupported(context);
    }
}

// Unlike `add`, order matters: a number or interval can be taken from an instant, and a number
// from an interval, but not the other way round.
void ArithmeticUtil::subtract(const Value       &left,
                              const Value       &right,
                              ArithmeticContext *context)
{
    const Operand l = operandOf(left);
    const Operand r = operandOf(right);
    if (l == e_NUMERIC && r == e_NUMERIC) {
        context->result->setNumber(left.number() - right.number());
        context->status = 0;
    }
    else if (l == e_SPAN && r == e_NUMERIC) {
        setIntervalPlusDays(context, left.interval(), -right.number());
    }
    else if (l == e_SPAN && r == e_SPAN) {
        const kemt::DatetimeInterval a = left.interval();
        const kemt::DatetimeInterval b = right.interval();
        setInterval(context, std::int64_t(a.days()) - b.days(),
                    a.microseconds() - b.microseconds());
    }
    else if (l == e_INSTANT && r == e_NUMERIC) {
        setDatetimePlusDays(context, instantOf(left), -right.number());
    }
    else if (l == e_INSTANT && r == e_SPAN) {
        // Both parts negated exactly (the days in 64 bits).
        const kemt::DatetimeInterval interval = right.interval();
        setDatetimePlusInterval(context, instantOf(left),
                                -std::int64_t(interval.days()),
                                -interval.microseconds());
    }
    else if (l == e_INSTANT && r == e_INSTANT) {
        // The whole difference is passed as microseconds and normalised into days: 36 hours,
        // 129600000000 microseconds, become 1 day and 43200000000.
        setInterval(context, 0,
                    instantOf(left).microsecondsSinceEpoch()
                        - instantOf(right).microsecondsSinceEpoch());
    }
    else {
        failUnsupported(context);
    }
}

SequenceSum::SequenceSum(std::shared_ptr<const ValueVector> sequence,
                         const ArithmeticContext           *context)
: d_status(0)
, d_sequence(std::move(sequence))
, d_position(0)
, d_started(false)
, d_context(*context)
{
    // Partial sums and errors go to the accumulator, leaving the caller's result and status alone.
    // As this points into the object itself, a copied `SequenceSum` would still write to the
    // original's accumulator.
    d_context.result = &d_accumulator;
}

int SequenceSum::sum(Value *into)
{
    // `*into` is left as it was, so "plus" of a lone empty sequence returns that sequence, which
    // the handler has already stored there.
    if (!d_sequence || d_sequence->empty()) {
        return 0;
    }
    // The first failure ends the loop, and the accumulator then holds the error value that is
    // copied out.
    while (d_status == 0 && d_position < d_sequence->size()) {
        step();
    }
    *into = d_accumulator;
    return d_status;
}

void SequenceSum::step()
{
    // The position moves on before the element is used. For (1, 2, 3) the accumulator goes 1, 3,
    // 6.
    const Value &element = (*d_sequence)[d_position++];
    if (!d_started) {
        // "plus" of the first element alone.
        d_started     = true;
        // Taken as it is, without a check of its kind: a sequence of one unsupported value yields
        // that value and no error.
        d_accumulator = element;
        if (element.kind() == Value::e_SEQUENCE) {
            // A nested sequence in first place is replaced by its sum here; in later places `add`
            // does this.
            SequenceSum inner(element.sequence(), &d_context);
            d_status = inner.sum(&d_accumulator);
        }
        return;
    }
    d_scratch = d_accumulator;   // an operand may not be the result
    ArithmeticUtil::add(d_scratch, element, &d_context);
    d_status = d_context.status;
}

RYHZX_HANDLER(AddFunctions, plus)
{
    if (count == 0) {
        return HandlerUtil::raiseBare(result, "plus", details, runtime,
                                      "no arguments");
    }
    ArithmeticContext context = contextOf(result, name, details, arguments,
                                          count, runtime, temporary);

    // Copies: the result slot may be one of the arguments.
    Value first(arguments[0]);
    *result = first;
    // Only a lone sequence is summed here; among several arguments `add` sums it. A lone argument
    // of another kind is returned unchanged.
    if (count == 1 && first.kind() == Value::e_SEQUENCE) {
        SequenceSum sum(first.sequence(), &context);
        return sum.sum(result);
    }
    for (unsigned i = 1; i < count; ++i) {
        // The running sum is copied on each turn, because `add` writes to `*result`.
        const Value left(*result);
        const Value right(arguments[i]);
        ArithmeticUtil::add(left, right, &context);
        // Stops at the first failure, whose error is already in `*result`; later arguments are not
        // looked at.
        if (context.status != 0) {
            return context.status;
        }
    }
    return 0;
}

RYHZX_HANDLER(AddFunctions, minus)
{
    if (!HandlerUtil::hasArguments(2, result, name, details, arguments, count,
                                   runtime)) {
        return -1;
    }
    ArithmeticContext context = contextOf(result, name, details, arguments,
                                          count, runtime, temporary);
    // Both operands are copied before `subtract` writes the result, which may share a slot with
    // either.
    const Value left(arguments[0]);
    const Value right(arguments[1]);
    ArithmeticUtil::subtract(left, right, &context);
    return context.status;
}

}  // namespace ryhzx
