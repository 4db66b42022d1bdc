/*
 * Compares two datums by dispatching on their runtime types. The numerical orders rest on one
 * less-than, which is asked in both directions to get a three-way answer, while pairs of numbers
 * take a single-pass shortcut that must agree with it. Arrays and maps call that less-than again
 * for their elements, so nested values follow the same rules. The strict order is delegated to the
 * datum ordering visitor, and the lexicographical order falls back to it for anything but two
 * texts. For plain numbers a 64-bit image can replace the comparison altogether.
 */
#include <tukt_comparatorutil.h>

#include <tukt_datumorderingvisitor.h>

#include <kemb_numericparseutil.h>
#include <kemb_parseutil.h>
#include <kemb_stringutil.h>
#include <kemd_datum.h>
#include <kemdfp_decimalcore.h>
#include <kemma_localsequentialallocator.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <memory_resource>
#include <string>

namespace tukt {
namespace {
namespace cmp {

using kemd::Datum;

// DECIMAL64 is not among these kinds, so a decimal and an integer count as different kinds and
// compare 0 in the numerical orders.
bool isNumber(int type)
{
    return type == Datum::e_BOOLEAN || type == Datum::e_INTEGER
           || type == Datum::e_INTEGER64 || type == Datum::e_DOUBLE;
}

// `type` must be the datum's own type and one of the integral kinds: whatever is neither BOOLEAN
// nor INTEGER is read as an INTEGER64.
std::int64_t integral(const Datum &datum, int type)
{
    switch (type) {
      case Datum::e_BOOLEAN:
        return datum.theBoolean() ? 1 : 0;
      case Datum::e_INTEGER:
        return datum.theInteger();
      default:
        return datum.theInteger64();
    }
}

// An INTEGER64 beyond 2^53 may be rounded here: 2^53 + 1 becomes 2^53 and then ties that double.
double asDouble(const Datum &datum, int type)
{
    return type == Datum::e_DOUBLE ? datum.theDouble()
                                   : double(integral(datum, type));
}

template <class T>
bool less(T l, T r)
{
    return l < r;
}

// Two numbers; `absolute` compares magnitudes (the most negative integer
// has its true magnitude, so integers compare as unsigned magnitudes).
bool numbersLess(const Datum &lhs, int lt, const Datum &rhs, int rt,
                 bool absolute)
{
    // One double is enough to move both sides to double. Two integers stay in 64 bits, so 2^53 + 1
    // and 2^53 still differ.
    if (lt == Datum::e_DOUBLE || rt == Datum::e_DOUBLE) {
        double l = asDouble(lhs, lt), r = asDouble(rhs, rt);
        if (absolute) {
            l = std::fabs(l);
            r = std::fabs(r);
        }
        return l < r;  // false whenever a NaN takes part
    }
    const std::int64_t l = integral(lhs, lt), r = integral(rhs, rt);
    if (!absolute) {
        return l < r;
    }
    const auto magnitude = [](std::int64_t v) {
        // The negation is done in unsigned arithmetic, where it cannot overflow: -7 gives 7, and
        // the smallest 64-bit integer gives 2^63, which no signed 64-bit value can hold.
        return v < 0 ? 0 - static_cast<std::uint64_t>(v)
                     : static_cast<std::uint64_t>(v);
    };
    return magnitude(l) < magnitude(r);
}

double magnitudeIf(double value, bool absolute)
{
    return absolute ? std::fabs(value) : value;
}

kemdfp::Decimal64 decimalMagnitudeIf(kemdfp::Decimal64 value, bool absolute)
{
    if (!absolute) {
        return value;
    }
    // The top bit of a Decimal64 is its sign, so clearing it turns -2 into 2 and leaves the other
    // bits alone.
    return kemdfp::Decimal64::fromRaw(value.raw() & ~0x8000000000000000ULL);
}

bool bytesLess(std::string_view l, std::string_view r)
{
    return DatumOrderingVisitor::compareBytes(l, r) < 0;
}

bool textsLess(std::string_view l, std::string_view r, bool absolute)
{
    const std::optional<double> lv = ComparatorUtil::numericValue(l);
    const std::optional<double> rv = ComparatorUtil::numericValue(r);
    // Two numeric texts compare by their leading numbers, so "10" follows "9" and "12abc" ties
    // "12".
    if (lv && rv) {
        return magnitudeIf(*lv, absolute) < magnitudeIf(*rv, absolute);
    }
    if (lv || rv) {
        return bool(lv);  // numbers before non-numeric texts
    }
    return bytesLess(l, r);
}

bool arraysLess(const Datum &lhs, const Datum &rhs, bool absolute)
{
    const kemd::DatumArrayRef l = lhs.theArray(), r = rhs.theArray();
    const int common = l.length() < r.length() ? l.length() : r.length();
    for (int i = 0; i < common; ++i) {
        // Each pair is asked both ways, and the first one that differs decides. Elements that tie
        // or are unrelated pass the decision on, so [1, 2] comes before [1, 2, 0] by length alone.
        if (ComparatorUtil::numericalLess(l[i], r[i], absolute)) {
            return true;
        }
        if (ComparatorUtil::numericalLess(r[i], l[i], absolute)) {
            return false;
        }
    }
    return l.length() < r.length();
}

// Entry pairs decide only when key and value agree, so maps whose keys
// are equal pairwise tie whatever their values.
bool mapsLess(const Datum &lhs, const Datum &rhs, bool absolute)
{
    const kemd::DatumMapRef l = lhs.theMap(), r = rhs.theMap();
    int i = 0;
    for (; i < l.size() && i < r.size(); ++i) {
        const kemd::DatumMapEntry &x = l[i], &y = r[i];
        // {a: 1} comes before {b: 2} because key and value are both smaller. {a: 2} and {b: 1}
        // disagree, so neither test holds and the next pair is tried.
        if (bytesLess(x.key(), y.key())
            && ComparatorUtil::numericalLess(x.value(), y.value(), absolute)) {
            return true;
        }
        if (bytesLess(y.key(), x.key())
            && ComparatorUtil::numericalLess(y.value(), x.value(), absolute)) {
            return false;
        }
    }
    // No pair decided, so the map with fewer entries comes first; equal sizes tie.
    return i == l.size() && i < r.size();
}

// Both datums must be of kind `type`, because the accessors are chosen from it alone.
bool sameKindLess(const Datum &lhs, const Datum &rhs, int type, bool absolute)
{
    switch (type) {
      case Datum::e_DATE:
        return lhs.theDateSerial() < rhs.theDateSerial();
      case Datum::e_TIME:
        return lhs.theTime().microsecondsFromMidnight()
               < rhs.theTime().microsecondsFromMidnight();
      case Datum::e_DATETIME:
        return lhs.theDatetime().checkedRepresentation()
               < rhs.theDatetime().checkedRepresentation();
      case Datum::e_DATETIME_INTERVAL: {
        const kemt::DatetimeInterval l = lhs.theDatetimeInterval();
        const kemt::DatetimeInterval r = rhs.theDatetimeInterval();
        return l.days() < r.days()
               || (l.days() == r.days() && l.microseconds() < r.microseconds());
      }
      case Datum::e_ERROR: {
        const kemd::DatumError l = lhs.theError(), r = rhs.theError();
        return l.code() < r.code()
               || (l.code() == r.code() && bytesLess(l.message(), r.message()));
      }
      case Datum::e_DECIMAL64: {
        unsigned flags = 0;
        // The comparison reports status flags through its last argument; they are dropped and the
        // result alone counts.
        return kemdfp::DecimalCore::quietLess(
                   decimalMagnitudeIf(lhs.theDecimal64(), absolute),
                   decimalMagnitudeIf(rhs.theDecimal64(), absolute), &flags)
               != 0;
      }
      case Datum::e_USERDEFINED: {
        const kemd::DatumUdt l = lhs.theUdt(), r = rhs.theUdt();
        // The addresses are compared as integers because `<` on pointers to unrelated objects has
        // no specified result. The order follows memory placement and may change from run to run.
        const auto la = reinterpret_cast<std::uintptr_t>(l.data());
        const auto ra = reinterpret_cast<std::uintptr_t>(r.data());
        return la < ra || (la == ra && l.type() < r.type());
      }
      case Datum::e_ARRAY:
        return arraysLess(lhs, rhs, absolute);
      case Datum::e_MAP:
        return mapsLess(lhs, rhs, absolute);
      default:
        return false;  // BINARY and kinds without an order here
    }
}

// Two numbers in one pass, as the two less-thans would answer (a NaN
// against anything compares 0).
int numbersThreeWay(const Datum &lhs, int lt, const Datum &rhs, int rt,
                    bool absolute)
{
    if (lt == Datum::e_DOUBLE || rt == Datum::e_DOUBLE) {
        double l = asDouble(lhs, lt), r = asDouble(rhs, rt);
        if (absolute) {
            l = std::fabs(l);
            r = std::fabs(r);
        }
        // Both tests are false when a NaN takes part, which gives 0; 3 against 2.5 gives 1 - 0 =
        // 1.
        return (l > r) - (l < r);
    }
    if (absolute) {
        return numbersLess(lhs, lt, rhs, rt, true)
                   ? -1
                   : (numbersLess(rhs, rt, lhs, lt, true) ? 1 : 0);
    }
    const std::int64_t l = integral(lhs, lt), r = integral(rhs, rt);
    return (l > r) - (l < r);
}

int threeWayOf(bool (*less)(const Datum &, const Datum &, bool),
               const Datum &lhs, const Datum &rhs, bool absolute)
{
    // Sorting mostly meets numbers: one dispatch instead of two.
    const int lt = lhs.type(), rt = rhs.type();
    // Pairs of numbers never reach `less`, so this shortcut must give the answers that two calls
    // of `less` would.
    if (isNumber(lt) && isNumber(rt)) {
        return numbersThreeWay(lhs, lt, rhs, rt, absolute);
    }
    if (less(lhs, rhs, absolute)) {
        return -1;
    }
    // When neither side is less the result is 0, which covers equal values and kinds that have no
    // order between them.
    return less(rhs, lhs, absolute) ? 1 : 0;
}

}  // namespace cmp
}  // namespace

bool ComparatorUtil::numericalLess(const Datum &lhs,
                                   const Datum &rhs,
                                   bool         absolute)
{
    const int lt = lhs.type(), rt = rhs.type();
    // NIL is settled first, so the later branches never see it; two NILs are not less than each
    // other.
    if (lt == Datum::e_NIL) {
        return rt != Datum::e_NIL;
    }
    if (rt == Datum::e_NIL) {
        return false;
    }
    const bool ln = cmp::isNumber(lt), rn = cmp::isNumber(rt);
    if (ln && rn) {
        return cmp::numbersLess(lhs, lt, rhs, rt, absolute);
    }
    if (ln && rt == Datum::e_STRING) {
        const std::optional<double> r = numericValue(rhs.theString());
        // A number comes before any text that cannot be read as one: 5 is less than "x", but 10 is
        // not less than "9".
        return !r || cmp::magnitudeIf(cmp::asDouble(lhs, lt), absolute)
                         < cmp::magnitudeIf(*r, absolute);
    }
    if (lt == Datum::e_STRING && rn) {
        const std::optional<double> l = numericValue(lhs.theString());
        // The mirror of the branch above: a text without a number is never less than a number, and
        // the first operand also guards the dereference.
        return l && cmp::magnitudeIf(*l, absolute)
                        < cmp::magnitudeIf(cmp::asDouble(rhs, rt), absolute);
    }
    if (lt == Datum::e_STRING && rt == Datum::e_STRING) {
        return cmp::textsLess(lhs.theString(), rhs.theString(), absolute);
    }
    // False in both directions, so a DATE and a number end up as a tie.
    if (lt != rt) {
        return false;
    }
    return cmp::sameKindLess(lhs, rhs, lt, absolute);
}

int ComparatorUtil::compareStrict(const Datum &lhs, const Datum &rhs)
{
    // Two calls are needed to tell "after" from "tied"; a NaN and a double are less in neither
    // direction and give 0.
    if (DatumOrderingVisitor::lessThan(lhs, rhs)) {
        return -1;
    }
    return DatumOrderingVisitor::lessThan(rhs, lhs) ? 1 : 0;
}

int ComparatorUtil::compareNumerical(const Datum &lhs, const Datum &rhs)
{
    return cmp::threeWayOf(&numericalLess, lhs, rhs, false);
}

int ComparatorUtil::compareAbsoluteNumerical(const Datum &lhs,
                                             const Datum &rhs)
{
    return cmp::threeWayOf(&numericalLess, lhs, rhs, true);
}

int ComparatorUtil::compareLexicographical(const Datum &lhs, const Datum &rhs)
{
    if (lhs.type() == Datum::e_STRING && rhs.type() == Datum::e_STRING) {
        const std::string_view l = lhs.theString(), r = rhs.theString();
        // The lengths are passed along because a string view need not be terminated.
        return kemb::StringUtil::lowerCaseCmp(l.data(), l.size(), r.data(),
                                              r.size());
    }
    return compareStrict(lhs, rhs);
}

ComparatorUtil::CompareFunction ComparatorUtil::compareFunction(int type)
{
    switch (type) {
      case e_NUMERICAL:
        return &compareNumerical;
      case e_LEXICOGRAPHICAL:
        return &compareLexicographical;
      case e_ABSOLUTE_NUMERICAL:
        return &compareAbsoluteNumerical;
      // Unlisted types such as 4 or -1 land here, so the returned pointer is never null.
      default:
        return &compareStrict;
    }
}

bool ComparatorUtil::numberPrefix(const Datum   &value,
                                  int            type,
                                  std::uint64_t *prefix)
{
    double number;
    if (!value.isTagged()) {
        number = value.theDouble();
    }
    else if (value.type() == Datum::e_INTEGER) {
        number = value.theInteger();  // exact
    }
    else {
        // BOOLEAN and INTEGER64, among others, have no image; the caller has to compare such
        // values themselves.
        return false;
    }
    // A NaN ties every double, even doubles that differ from each other, and no single image can
    // express that.
    if (number != number) {
        return false;  // a NaN left in a raw word
    }
    // The other types order plain numbers by value, so one image serves them all.
    if (type == e_ABSOLUTE_NUMERICAL) {
        number = std::fabs(number);
    }
    // Without this, -0.0 would map to 0x7FFFFFFFFFFFFFFF and +0.0 to 0x8000000000000000, two
    // images for values that tie.
    if (number == 0) {
        number = 0;  // -0 ties +0
    }
    // The sign bit flipped for positive numbers, every bit for negative
    // ones: the unsigned order of the words is the order of the numbers.
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(number);
    *prefix = bits >> 63 ? ~bits : bits | 0x8000000000000000ULL;
    // For example, 1.0 has the bits 0x3FF0000000000000 and the image 0xBFF0000000000000, while
    // -1.0 has the image 0x400FFFFFFFFFFFFF, which is smaller.
    return true;
}

std::optional<double> ComparatorUtil::numericValue(std::string_view text)
{
    // The readers want a terminated text; short ones stay on the stack.
    kemma::LocalSequentialAllocator<32> scratch;
    // Declared after `scratch`, so the string gives its memory back before the allocator goes
    // away.
    const std::pmr::string copy(text, &scratch);
    const char *cursor = copy.c_str();
    kemb::ParseUtil::skipWhitespaceAndComments(&cursor, cursor);
    double      value = 0;
    const char *end   = cursor;
    // A nonzero result means that no number was read. `end` is not looked at, which is why "12abc"
    // reads as 12.
    if (0 != kemb::NumericParseUtil::parseDouble(&end, &value, cursor)) {
        return std::nullopt;
    }
    return value;
}

}  // namespace tukt
