/*
 * Orders any two datums as negative, zero or positive, for pairs the inline shortcuts of the class
 * leave undecided. `compareAny` settles datums of different ranks by `k_RANK`; equal ranks go to
 * `compareWithinRank`, which picks the comparison for that kind of value. Arrays and maps come
 * back to `compareAny` for their elements, so nesting is followed to its full depth. The `KEY`
 * argument is handed down the whole recursion, but changes an answer only at the leaves, where a
 * double or decimal is a NaN. No state is kept between calls.
 */
#include <tukt_datumorderingvisitor.h>

#include <kemb_stringutil.h>
#include <kemdfp_decimalcore.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tukt {
namespace {

using kemd::Datum;

// The rank of each data type in the strict order (index: the type code).
constexpr unsigned char k_RANK[Datum::k_NUM_TYPES] = {
    0,   // NIL
    1,   // INTEGER
    1,   // DOUBLE
    6,   // STRING
    1,   // BOOLEAN
    9,   // ERROR
    5,   // DATE
    3,   // TIME
    4,   // DATETIME
    2,   // DATETIME_INTERVAL
    1,   // INTEGER64
    10,  // USERDEFINED
    7,   // ARRAY
    8,   // MAP
    11,  // BINARY
    12   // DECIMAL64
};

// Names for the values in `k_RANK`, which `compareWithinRank` switches on. The two must change
// together: a renumbered rank here would send datums to the accessor of another type.
enum Rank {
    e_NIL = 0, e_NUMBER, e_INTERVAL, e_TIME, e_DATETIME, e_DATE, e_STRING,
    e_ARRAY, e_MAP, e_ERROR, e_UDT, e_BINARY, e_DECIMAL
};

// Comparing rather than subtracting keeps extreme values right: INT64_MIN against 1 would overflow
// as a difference. Both arguments must have one type, so no signed value is silently converted to
// unsigned.
template <class TYPE>
int threeWay(TYPE lhs, TYPE rhs)
{
    return (lhs > rhs) - (lhs < rhs);
}

// With `caseless`, strings differing only in ASCII case give 0, so in a map "Key" and "key" tie
// and their values decide.
int compareText(std::string_view lhs, std::string_view rhs, bool caseless)
{
    if (caseless) {
        return kemb::StringUtil::lowerCaseCompare(lhs, rhs);
    }
    return DatumOrderingVisitor::compareBytes(lhs, rhs);
}

bool isDoubleNan(double value) { return value != value; }

bool isDecimalNan(kemdfp::Decimal64 value)
{
    return kemdfp::DecimalCore::ieeeClass(value) <= 1;  // signalling, quiet
}

// The value of an INTEGER, BOOLEAN or INTEGER64 datum of type `type`.
std::int64_t integralValue(const Datum &datum, int type)
{
    // Doubles must be handled before this call, since whatever is not INTEGER or BOOLEAN is read
    // as INTEGER64.
    switch (type) {
      case Datum::e_INTEGER:
        return datum.theInteger();
      case Datum::e_BOOLEAN:
        return datum.theBoolean() ? 1 : 0;
      default:
        return datum.theInteger64();
    }
}

// Where the integral value `integral` stands against the double `value` by
// exact value: -1 before, 0 equal, +1 after; a NaN `value` comes after every
// integral value.
int compareIntegralWithDouble(std::int64_t integral, double value)
{
    // 2^63: the one double at which converting back would be undefined.
    constexpr double k_TWO_TO_63 = 9223372036854775808.0;
    const double     nearest     = double(integral);
    if (nearest == value) {
        // The range test has to come first: INT64_MAX rounds up to 2^63, which does not fit the
        // conversion back.
        if (nearest < k_TWO_TO_63 && std::int64_t(nearest) == integral) {
            return 0;
        }
        // `integral` was rounded: compare exactly against `value`, itself
        // an integer, which is 2^63 (above every integral) or converts.
        if (value >= k_TWO_TO_63) {
            return -1;
        }
        // Equality was returned above, so two outcomes remain. For 2^53 + 1 against 2^53 as a
        // double, `nearest` rounds down to 2^53 and matches `value`, but the integers differ and
        // the result is 1.
        return integral < std::int64_t(value) ? -1 : 1;
    }
    // Rounding keeps the side: the nearest double of a value is not beyond
    // another double on the value's far side.  NaN ends here too.
    return nearest > value ? 1 : -1;
}

// Two numbers (rank 1) of the types `lhsType` and `rhsType`.
template <bool KEY>
int compareNumbers(const Datum &lhs, int lhsType, const Datum &rhs, int rhsType)
{
    const bool lhsDouble = lhsType == Datum::e_DOUBLE;
    const bool rhsDouble = rhsType == Datum::e_DOUBLE;
    if (lhsDouble && rhsDouble) {
        const double l = lhs.theDouble(), r = rhs.theDouble();
        // NaN against 5.0 gives 1 - 0 = 1, and two NaNs give 0. Without `KEY` both tests below are
        // false for a NaN, which makes it a tie.
        if (KEY && (isDoubleNan(l) || isDoubleNan(r))) {
            return int(isDoubleNan(l)) - int(isDoubleNan(r));
        }
        return (l > r) - (r > l);
    }
    if (lhsDouble) {
        // The helper takes the integral side first, so the operands are swapped and the sign
        // turned back. A NaN on the left thus yields 1, after the integer.
        return -compareIntegralWithDouble(
            integralValue(rhs, rhsType), lhs.theDouble());
    }
    if (rhsDouble) {
        return compareIntegralWithDouble(
            integralValue(lhs, lhsType), rhs.theDouble());
    }
    return threeWay(integralValue(lhs, lhsType), integralValue(rhs, rhsType));
}

template <bool KEY>
int compareDecimals(kemdfp::Decimal64 lhs, kemdfp::Decimal64 rhs)
{
    if (KEY) {
        const bool lhsNan = isDecimalNan(lhs), rhsNan = isDecimalNan(rhs);
        if (lhsNan || rhsNan) {
            return int(lhsNan) - int(rhsNan);
        }
    }
    // Required by the calls but never read: only the two answers matter here.
    unsigned   flags = 0;
    const bool less  = kemdfp::DecimalCore::quietLess(lhs, rhs, &flags);
    const bool more  = kemdfp::DecimalCore::quietLess(rhs, lhs, &flags);
    // Both are false for equal values and for a NaN, giving 0; with `KEY` set, NaNs have already
    // returned.
    return less == more ? 0 : (less ? -1 : 1);
}

// Declared ahead because arrays and maps recurse into it.
template <bool KEY>
int compareAny(const Datum &lhs, const Datum &rhs, bool caseless);

template <bool KEY>
int compareArrays(const Datum &lhs, const Datum &rhs, bool caseless)
{
    const kemd::DatumArrayRef l = lhs.theArray(), r = rhs.theArray();
    const int                 common = std::min(l.length(), r.length());
    for (int i = 0; i < common; ++i) {
        // Only a nonzero answer stops the loop; a tie, including a strict-order NaN tie, passes
        // the decision to the next element. [1, 2] against [1, 2, 3] ties twice and is then
        // decided by length, -1.
        if (const int byElement = compareAny<KEY>(l[i], r[i], caseless)) {
            return byElement;
        }
    }
    return threeWay(l.length(), r.length());
}

template <bool KEY>
int compareMaps(const Datum &lhs, const Datum &rhs, bool caseless)
{
    const kemd::DatumMapRef l = lhs.theMap(), r = rhs.theMap();
    const int               common = std::min(l.size(), r.size());
    for (int i = 0; i < common; ++i) {
        // Entries are paired by position, not looked up by key, so the same entries stored in
        // another sequence can compare as different.
        if (const int byKey = compareText(l[i].key(), r[i].key(), caseless)) {
            return byKey;
        }
        if (const int byValue =
                compareAny<KEY>(l[i].value(), r[i].value(), caseless)) {
            return byValue;
        }
    }
    return threeWay(l.size(), r.size());
}

// Two datums of the same rank.
template <bool KEY>
int compareWithinRank(const Datum &lhs,
                      int          lhsType,
                      const Datum &rhs,
                      int          rhsType,
                      bool         caseless)
{
    // The left type alone selects the case, since ranks are equal. Only the number rank covers
    // several types, which is why just `compareNumbers` needs both.
    switch (k_RANK[lhsType]) {
      case e_NIL:
        return 0;
      case e_NUMBER:
        return compareNumbers<KEY>(lhs, lhsType, rhs, rhsType);
      case e_INTERVAL: {
        const kemt::DatetimeInterval l = lhs.theDatetimeInterval();
        const kemt::DatetimeInterval r = rhs.theDatetimeInterval();
        if (const int byDays = threeWay(l.days(), r.days())) {
            return byDays;
        }
        return threeWay(l.microseconds(), r.microseconds());
      }
      case e_TIME:
        return threeWay(lhs.theTime().microsecondsFromMidnight(),
                        rhs.theTime().microsecondsFromMidnight());
      case e_DATETIME:
        return threeWay(lhs.theDatetime().checkedRepresentation(),
                        rhs.theDatetime().checkedRepresentation());
      case e_DATE:
        return threeWay(lhs.theDateSerial(), rhs.theDateSerial());
      case e_STRING:
        return compareText(lhs.theString(), rhs.theString(), caseless);
      case e_ARRAY:
        return compareArrays<KEY>(lhs, rhs, caseless);
      case e_MAP:
        return compareMaps<KEY>(lhs, rhs, caseless);
      case e_ERROR: {
        const kemd::DatumError l = lhs.theError(), r = rhs.theError();
        if (const int byCode = threeWay(l.code(), r.code())) {
            return byCode;
        }
        // Messages stay case-sensitive even in a caseless comparison.
        return compareText(l.message(), r.message(), false);
      }
      case e_UDT: {
        const kemd::DatumUdt l = lhs.theUdt(), r = rhs.theUdt();
        // Addresses are compared as integers because `<` on pointers to unrelated objects has no
        // specified result. Equal contents at different addresses do not tie.
        if (const int byAddress =
                threeWay(reinterpret_cast<std::uintptr_t>(l.data()),
                         reinterpret_cast<std::uintptr_t>(r.data()))) {
            return byAddress;
        }
        return threeWay(l.type(), r.type());
      }
      case e_BINARY: {
        const kemd::DatumBinaryRef l = lhs.theBinary(), r = rhs.theBinary();
        return DatumOrderingVisitor::compareBytes(
            std::string_view(static_cast<const char *>(l.data()),
                             std::size_t(l.size())),
            std::string_view(static_cast<const char *>(r.data()),
                             std::size_t(r.size())));
      }
      default:
        return compareDecimals<KEY>(lhs.theDecimal64(), rhs.theDecimal64());
    }
}

template <bool KEY>
int compareAny(const Datum &lhs, const Datum &rhs, bool caseless)
{
    const int lhsType = lhs.type(), rhsType = rhs.type();
    if (k_RANK[lhsType] != k_RANK[rhsType]) {
        return k_RANK[lhsType] < k_RANK[rhsType] ? -1 : 1;
    }
    return compareWithinRank<KEY>(lhs, lhsType, rhs, rhsType, caseless);
}

}  // namespace

bool DatumOrderingVisitor::isLessOther(bool               key,
                                       const kemd::Datum &lhs,
                                       const kemd::Datum &rhs,
                                       bool               caseInsensitive)
{
    // `ordered` tries `fastOrder` before the general path, which settles pairs such as an INTEGER
    // against a plain double, or a number against a string.
    return (key ? ordered<true>(lhs, rhs, caseInsensitive)
                : ordered<false>(lhs, rhs, caseInsensitive))
           < 0;
}

int DatumOrderingVisitor::compareStringTails(const kemd::Datum &lhs,
                                             const kemd::Datum &rhs)
{
    // Starts again from the first byte, because equal heads do not mean equal lengths: "ab" and
    // "ab" plus a zero byte share a head, and the shorter must come first.
    return compareBytes(lhs.theString(), rhs.theString());
}

int DatumOrderingVisitor::strictOrder(const kemd::Datum &lhs,
                                      const kemd::Datum &rhs,
                                      bool               caseInsensitive)
{
    // Must not go through `ordered`, which calls this function when `fastOrder` declines and would
    // recurse without end.
    return compareAny<false>(lhs, rhs, caseInsensitive);
}

int DatumOrderingVisitor::keyOrder(const kemd::Datum &lhs,
                                   const kemd::Datum &rhs,
                                   bool               caseInsensitive)
{
    return compareAny<true>(lhs, rhs, caseInsensitive);
}

}  // namespace tukt
