/*
 * Answers whether a comparison holds between two datums, returning false when the pair cannot be
 * compared. Both entry points check the comparison code and build a Comparer, which branches on
 * whether the effective types match. Scalars and texts are reduced to an order of -1, 0, 1 or
 * k_UNORDERED, which orderHolds turns into the answer. Sequences and aggregates are walked element
 * by element, each pair going back through compare, so nested values follow the same rules.
 * Elements are fetched with the allocator and case rule held by the Comparer.
 */
#include <jatx_valuecompare.h>

#include <jatx_aggregate.h>
#include <jatx_sequence.h>
#include <jatx_value.h>
#include <jatx_valueutil.h>

#include <kemb_stringutil.h>
#include <kemd_datum.h>
#include <kemdfp_decimalcore.h>
#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimeinterval.h>
#include <kemt_time.h>
#include <kyrma_defaultallocator.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace jatx {
namespace valuecompare_detail {
namespace {

using kemd::Datum;
using kemdfp::DecimalCore;

// A three-way order, or `k_UNORDERED` when a NaN takes part (then only
// NOT_EQUAL holds).
const int k_UNORDERED = 2;

// The truth of `comparison` for `order`.
bool orderHolds(int order, int comparison)
{
    // This must come before the switch: k_UNORDERED is 2, so the tests below would take it for
    // greater and let GREATER and GREATER_EQUAL hold for a NaN.
    if (order == k_UNORDERED) {
        return comparison == ValueCompare::e_NOT_EQUAL;
    }
    switch (comparison) {
      case ValueCompare::e_LESS: return order < 0;
      case ValueCompare::e_EQUAL: return order == 0;
      case ValueCompare::e_GREATER: return order > 0;
      case ValueCompare::e_LESS_EQUAL: return order <= 0;
      case ValueCompare::e_GREATER_EQUAL: return order >= 0;
      // NOT_EQUAL lands here; compareValues has already turned away codes outside the range from
      // e_LESS to e_NOT_EQUAL.
      default: return order != 0;
    }
}

// Needs only operator< from T, which lets integers, booleans (false below true) and interval
// objects share it. A NaN would come out as 0, equal, so doubles go through orderDoubles instead.
template <class T>
int orderOf(T a, T b)
{
    return a < b ? -1 : b < a ? 1 : 0;
}

int orderDoubles(double a, double b)
{
    if (std::isnan(a) || std::isnan(b)) {
        return k_UNORDERED;
    }
    return orderOf(a, b);
}

// A 64-bit integer against a double, exactly: no rounding of the integer
// where a double cannot hold it.
int orderInt64Double(std::int64_t i, double d)
{
    // Both powers of two are exactly representable as doubles, so the range tests below involve no
    // rounding.
    const double k_TWO_63 = 9223372036854775808.0;
    const double k_TWO_53 = 9007199254740992.0;
    if (std::isnan(d)) {
        return k_UNORDERED;
    }
    // Every 64-bit integer is below 2^63. Deciding this before the cast further down matters,
    // because converting an out-of-range double to an integer is undefined.
    if (d >= k_TWO_63) {
        return -1;
    }
    // The test is strict because -2^63 itself fits in 64 bits and can go on to the cast.
    if (d < -k_TWO_63) {
        return 1;
    }
    // Take i = 9007199254740993 and d = 9007199254740992.0: converting i would round it to d and
    // report equality, whereas converting d to an integer is exact and gives 1.
    if (std::fabs(d) >= k_TWO_53) {
        // Integral here, and within the 64-bit range.
        return orderOf(i, std::int64_t(d));
    }
    // Any integer that rounds in the conversion lies beyond 2^53 on the
    // same side as its double, so the order survives.
    return orderOf(double(i), d);
}

int orderDecimals(kemdfp::Decimal64 a, kemdfp::Decimal64 b)
{
    // The comparison calls need somewhere to report status flags; they are collected here and
    // dropped, as only the order is returned.
    unsigned flags = 0;
    // A value that differs from itself is a NaN, so this tests both operands before an order is
    // computed.
    if (DecimalCore::quietNotEqual(a, a, &flags)
        || DecimalCore::quietNotEqual(b, b, &flags)) {
        return k_UNORDERED;
    }
    return DecimalCore::quietLess(a, b, &flags)      ? -1
           : DecimalCore::quietGreater(a, b, &flags) ? 1
                                                     : 0;
}

// The caller must have established that the value is INTEGER or INTEGER64, since every type but
// INTEGER is read as 64-bit.
std::int64_t int64Of(const Datum &value)
{
    return value.type() == Datum::e_INTEGER ? value.theInteger()
                                            : value.theInteger64();
}

// Microseconds of the time of day, 24:00 counting as 00:00.
std::int64_t timeOfDay(const Datum &value)
{
    return value.theTime().microsecondsFromMidnight()
           % kemt::DatetimeInterval::k_MICROSECONDS_PER_DAY;
}

class Comparer {
  public:
    Comparer(bool caseSensitive, kyrma::Allocator *allocator)
    : d_caseSensitive(caseSensitive)
    , d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
    {
    }

    bool compare(bool        *result,
                 const Datum &a,
                 const Datum &b,
                 int          comparison) const;

  private:
    // Keeps apart two ways of not answering: with e_NO_VIEWS differentTypes can still call the
    // values unequal, while e_NOT_COMPARABLE makes the whole comparison fail.
    enum Outcome { e_NO_VIEWS, e_ANSWERED, e_NOT_COMPARABLE };

    bool sameTypes(bool *result, const Datum &a, const Datum &b, int type,
                   int comparison) const;
    bool differentTypes(bool *result, const Datum &a, const Datum &b,
                        int comparison) const;
    int  orderTexts(std::string_view a, std::string_view b) const;
    int  orderNumbers(const Datum &a, const Datum &b) const;
    Outcome views(bool *result, const Datum &a, const Datum &b,
                  int comparison) const;
    bool sequences(bool *result, const Sequence &a, const Sequence &b,
                   int comparison) const;
    bool lexicographicLess(bool *less, const Sequence &a,
                           const Sequence &b) const;
    bool equalSequences(const Sequence &a, const Sequence &b) const;
    bool equalAggregates(const Aggregate &a, const Aggregate &b) const;
    bool equal(const Datum &a, const Datum &b) const;

    bool              d_caseSensitive;
    kyrma::Allocator *d_allocator_p;
};

bool Comparer::compare(bool        *result,
                       const Datum &a,
                       const Datum &b,
                       int          comparison) const
{
    // The effective type tells apart evaluation-only kinds that share the USERDEFINED datum type,
    // so a string object and a static text count as different types here and meet again in the
    // text branch of differentTypes.
    const int type = ValueUtil::effectiveType(a);
    if (type == ValueUtil::effectiveType(b)) {
        return sameTypes(result, a, b, type, comparison);
    }
    return differentTypes(result, a, b, comparison);
}

bool Comparer::sameTypes(bool        *result,
                         const Datum &a,
                         const Datum &b,
                         int          type,
                         int          comparison) const
{
    int order;
    switch (type) {
      case Datum::e_NIL:
        order = 0;
        break;
      case Datum::e_INTEGER:
        order = orderOf(a.theInteger(), b.theInteger());
        break;
      case Datum::e_INTEGER64:
        order = orderOf(a.theInteger64(), b.theInteger64());
        break;
      case Datum::e_DOUBLE:
        order = orderDoubles(a.theDouble(), b.theDouble());
        break;
      case Datum::e_BOOLEAN:
        order = orderOf(a.theBoolean(), b.theBoolean());
        break;
      case Datum::e_ERROR:
        order = k_UNORDERED;  // two errors are never equal
        break;
      case Datum::e_DATE:
        order = orderOf(a.theDateSerial(), b.theDateSerial());
        break;
      case Datum::e_TIME:
        order = orderOf(timeOfDay(a), timeOfDay(b));
        break;
      case Datum::e_DATETIME:
        order = orderOf(a.theDatetime().microsecondsSinceEpoch(),
                        b.theDatetime().microsecondsSinceEpoch());
        break;
      case Datum::e_DATETIME_INTERVAL:
        order = orderOf(a.theDatetimeInterval(), b.theDatetimeInterval());
        break;
      case Datum::e_DECIMAL64:
        order = orderDecimals(a.theDecimal64(), b.theDecimal64());
        break;
      default:
        // Texts are recognised by predicate rather than by case label, so the different ways of
        // storing a string need no labels of their own.
        if (ValueUtil::isText(a) && ValueUtil::isText(b)) {
            order = orderTexts(ValueUtil::stringValue(a),
                               ValueUtil::stringValue(b));
            break;
        }
        // Both other outcomes become false here, so two values of the same kind with neither a
        // text nor a view form cannot be compared even for equality. views has already written the
        // result when it answers.
        return views(result, a, b, comparison) == e_ANSWERED;
    }
    *result = orderHolds(order, comparison);
    return true;
}

bool Comparer::differentTypes(bool        *result,
                              const Datum &a,
                              const Datum &b,
                              int          comparison) const
{
    const Datum::DataType typeA = a.type();
    const Datum::DataType typeB = b.type();
    int                   order;
    // Texts stored in different ways have different effective types, yet they compare by content,
    // so this is tried before the rules for unrelated kinds.
    if (ValueUtil::isText(a) && ValueUtil::isText(b)) {
        order = orderTexts(ValueUtil::stringValue(a), ValueUtil::stringValue(b));
    }
    else if (typeA == Datum::e_NIL && typeB != Datum::e_ERROR) {
        // Nil against an error matches neither nil branch and falls through to the last one, where
        // the two are only unequal.
        order = -1;  // nil is below every value but an error
    }
    else if (typeB == Datum::e_NIL && typeA != Datum::e_ERROR) {
        order = 1;
    }
    else if (typeA == Datum::e_BOOLEAN && ValueUtil::isNumber(b)) {
        // The number is converted to a logical, not the boolean to a number. The conversion works
        // in place, hence the copy of the const operand.
        Datum truth = b;
        ValueUtil::toLogical(&truth);
        order = orderOf(a.theBoolean(), truth.theBoolean());
    }
    else if (typeB == Datum::e_BOOLEAN && ValueUtil::isNumber(a)) {
        Datum truth = a;
        ValueUtil::toLogical(&truth);
        order = orderOf(truth.theBoolean(), b.theBoolean());
    }
    else if (ValueUtil::isNumber(a) && ValueUtil::isNumber(b)) {
        order = orderNumbers(a, b);
    }
    else {
        switch (views(result, a, b, comparison)) {
          case e_ANSWERED:
            return true;
          case e_NOT_COMPARABLE:
            return false;
          case e_NO_VIEWS:
            break;
        }
        // Values of unrelated kinds are only unequal.
        if (comparison != ValueCompare::e_EQUAL
            && comparison != ValueCompare::e_NOT_EQUAL) {
            return false;
        }
        order = k_UNORDERED;
    }
    *result = orderHolds(order, comparison);
    return true;
}

// Two numbers of different kinds.
int Comparer::orderNumbers(const Datum &a, const Datum &b) const
{
    const Datum::DataType typeA = a.type();
    const Datum::DataType typeB = b.type();
    const bool integralA = typeA == Datum::e_INTEGER || typeA == Datum::e_INTEGER64;
    const bool integralB = typeB == Datum::e_INTEGER || typeB == Datum::e_INTEGER64;
    if (integralA && integralB) {
        // Widening to 64 bits loses nothing, so mixed integer kinds never pass through a double.
        return orderOf(int64Of(a), int64Of(b));
    }
    if (typeA == Datum::e_INTEGER64 && typeB == Datum::e_DOUBLE) {
        return orderInt64Double(a.theInteger64(), b.theDouble());
    }
    if (typeA == Datum::e_DOUBLE && typeB == Datum::e_INTEGER64) {
        const int order = orderInt64Double(b.theInteger64(), a.theDouble());
        // The operands were swapped to reuse the helper, so the sign is turned back. k_UNORDERED
        // must be left as it is: negated to -2 it would read as less.
        return order == k_UNORDERED ? order : -order;
    }
    // The remaining pairs are compared as doubles, where a NaN on either side gives k_UNORDERED.
    return orderDoubles(ValueUtil::doubleValue(a), ValueUtil::doubleValue(b));
}

int Comparer::orderTexts(std::string_view a, std::string_view b) const
{
    const std::size_t common = a.size() < b.size() ? a.size() : b.size();
    int               order;
    if (d_caseSensitive) {
        // With an empty text on either side strncmp is skipped, since the view's data pointer may
        // then be null; the lengths decide.
        order = common ? std::strncmp(a.data(), b.data(), common) : 0;
        if (order == 0) {
            // When the shared part ties, the shorter text is lower: "ab" against "abc" compares
            // two characters, then 2 against 3, giving -1.
            order = orderOf(a.size(), b.size());
        }
    }
    else {
        order = kemb::StringUtil::lowerCaseCmp(a.data(), a.size(), b.data(),
                                               b.size());
    }
    // The library calls promise only a sign. An unclamped 2, possible as the difference between
    // "c" and "a", would be mistaken for k_UNORDERED.
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

Comparer::Outcome Comparer::views(bool        *result,
                                  const Datum &a,
                                  const Datum &b,
                                  int          comparison) const
{
    // The optionals give Sequence::of storage for a view and are declared in this scope so that
    // such a view lasts through the comparison that uses it.
    std::optional<DatumArraySequence> arrayA, arrayB;
    const Sequence *sequenceA = Sequence::of(a, &arrayA);
    // The second operand is examined only if the first is a sequence; a sequence against something
    // else goes on to the aggregate test.
    const Sequence *sequenceB = sequenceA ? Sequence::of(b, &arrayB) : nullptr;
    if (sequenceA && sequenceB) {
        return sequences(result, *sequenceA, *sequenceB, comparison)
                   ? e_ANSWERED
                   : e_NOT_COMPARABLE;
    }
    std::optional<DatumMapAggregate> mapA, mapB;
    const Aggregate *aggregateA = Aggregate::of(a, &mapA);
    const Aggregate *aggregateB = aggregateA ? Aggregate::of(b, &mapB) : nullptr;
    if (aggregateA && aggregateB) {
        if (comparison != ValueCompare::e_EQUAL
            && comparison != ValueCompare::e_NOT_EQUAL) {
            return e_NOT_COMPARABLE;  // aggregates have no order
        }
        // Equality of aggregates always has an answer, because elements that cannot be compared
        // count as unequal in equal.
        const bool same = equalAggregates(*aggregateA, *aggregateB);
        *result = comparison == ValueCompare::e_EQUAL ? same : !same;
        return e_ANSWERED;
    }
    return e_NO_VIEWS;
}

bool Comparer::sequences(bool           *result,
                         const Sequence &a,
                         const Sequence &b,
                         int             comparison) const
{
    // The negated forms work on this local, so when an element pair cannot be compared the
    // caller's result stays untouched.
    bool answer;
    switch (comparison) {
      case ValueCompare::e_EQUAL:
        *result = equalSequences(a, b);
        return true;
      case ValueCompare::e_NOT_EQUAL:
        *result = !equalSequences(a, b);
        return true;
      case ValueCompare::e_LESS:
        return lexicographicLess(result, a, b);
      case ValueCompare::e_GREATER:
        // All four orderings are derived from the one less-than walk: a > b is b < a, a <= b is
        // not b < a, and a >= b is not a < b.
        return lexicographicLess(result, b, a);
      case ValueCompare::e_LESS_EQUAL:  // not greater
        if (!lexicographicLess(&answer, b, a)) {
            return false;
        }
        *result = !answer;
        return true;
      default:  // greater or equal: not less
        if (!lexicographicLess(&answer, a, b)) {
            return false;
        }
        *result = !answer;
        return true;
    }
}

bool Comparer::lexicographicLess(bool           *less,
                                 const Sequence &a,
                                 const Sequence &b) const
{
    const int sizeA  = a.size();
    const int sizeB  = b.size();
    const int common = sizeA < sizeB ? sizeA : sizeB;
    // The first position where one element is below the other decides. For [1, 5] and [2, "x"]
    // that is position 0, so 5 and "x" are never compared. A pair with neither side below counts
    // as a tie and the walk moves on.
    for (int i = 0; i < common; ++i) {
        Datum x, y;
        a.at(&x, i, d_allocator_p);
        b.at(&y, i, d_allocator_p);
        bool below;
        // An element pair without an order makes the whole comparison fail, unlike in
        // equalSequences, where it only means unequal.
        if (!compare(&below, x, y, ValueCompare::e_LESS)) {
            return false;
        }
        if (below) {
            *less = true;
            return true;
        }
        if (!compare(&below, y, x, ValueCompare::e_LESS)) {
            return false;
        }
        if (below) {
            *less = false;
            return true;
        }
    }
    *less = sizeA < sizeB;
    return true;
}

bool Comparer::equal(const Datum &a, const Datum &b) const
{
    bool same;
    // The order of the operands matters: same is set only if compare succeeds. A pair that cannot
    // be compared is reported as unequal rather than as a failure.
    return compare(&same, a, b, ValueCompare::e_EQUAL) && same;
}

bool Comparer::equalSequences(const Sequence &a, const Sequence &b) const
{
    const int size = a.size();
    // Differing lengths settle the matter before elements are fetched; two empty sequences skip
    // the loop and are equal.
    if (size != b.size()) {
        return false;
    }
    for (int i = 0; i < size; ++i) {
        Datum x, y;
        a.at(&x, i, d_allocator_p);
        b.at(&y, i, d_allocator_p);
        // A NaN or error element equals nothing, so a sequence holding one is not even equal to
        // itself.
        if (!equal(x, y)) {
            return false;
        }
    }
    return true;
}

bool Comparer::equalAggregates(const Aggregate &a, const Aggregate &b) const
{
    // With equal sizes and distinct keys, finding each key of b in a is enough, and a need not be
    // walked as well. For {x: 1, y: 2} and {x: 1, z: 2} the sizes agree, but z is not found in a.
    if (a.size() != b.size()) {
        return false;
    }
    Aggregate::Entries entries(d_allocator_p);
    b.entries(&entries, d_allocator_p);
    for (const AggregateEntry &entry : entries) {
        Datum value;
        a.get(&value, entry.key, d_allocator_p);
        // A missing key shows up as an N/A error value. An entry of a that really holds that error
        // also ends here, which agrees with errors never being equal.
        if (value.type() == Datum::e_ERROR
            && value.theError().code() == Value::e_NA) {
            return false;  // the key is missing
        }
        if (!equal(value, entry.value)) {
            return false;
        }
    }
    return true;
}

bool compareValues(bool             *result,
                   const Datum      &a,
                   const Datum      &b,
                   int               comparison,
                   bool              caseSensitive,
                   kyrma::Allocator *allocator)
{
    // The range check runs first, so an unknown comparison code returns false without examining
    // the values or writing the result.
    return comparison >= ValueCompare::e_LESS
           && comparison <= ValueCompare::e_NOT_EQUAL
           && Comparer(caseSensitive, allocator).compare(result, a, b, comparison);
}

}  // close unnamed namespace
}  // close namespace valuecompare_detail

bool ValueCompare::compare(bool              *result,
                           const kemd::Datum &a,
                           const kemd::Datum &b,
                           int                comparison,
                           kyrma::Allocator  *allocator)
{
    // The false selects case-insensitive text order, which also applies to texts nested in
    // sequences and aggregates.
    return valuecompare_detail::compareValues(result, a, b, comparison, false,
                                              allocator);
}

bool ValueCompare::compareCaseSensitive(bool              *result,
                                        const kemd::Datum &a,
                                        const kemd::Datum &b,
                                        int                comparison,
                                        kyrma::Allocator  *allocator)
{
    return valuecompare_detail::compareValues(result, a, b, comparison, true,
                                              allocator);
}

}  // namespace jatx
