/*
 * Decides equality for the datum pairs that the inline tests in `areEqual` do not settle
 * themselves. `equal` looks at the two type codes first: different codes can match only among the
 * number types, and equal codes lead to the comparison for that type. Arrays and maps go back
 * through `areEqual` for their nested values, so the number rules hold inside containers too and
 * the recursion is as deep as the nesting. No state is kept between calls.
 */
#include <tukt_datumequalityvisitor.h>

#include <tukt_datumorderingvisitor.h>

#include <kemdfp_decimalcore.h>

#include <cstdint>
#include <cstring>
#include <string_view>

namespace tukt {
namespace {

using kemd::Datum;

// One bit per type code: with the codes 1, 2, 4 and 10 the mask is 2 + 4 + 16 + 1024 = 1046.
// DECIMAL64 has no bit here, so integer 1 and decimal 1 are unequal.
constexpr unsigned k_NUMBER_TYPES = 1U << Datum::e_INTEGER
                                    | 1U << Datum::e_DOUBLE
                                    | 1U << Datum::e_BOOLEAN
                                    | 1U << Datum::e_INTEGER64;

bool isNumberType(int type) { return k_NUMBER_TYPES >> type & 1U; }

bool equalBytes(const void *lhs, std::size_t lhsLength,
                const void *rhs, std::size_t rhsLength)
{
    // The zero-length test keeps `memcmp` from being given the null pointer that an empty view may
    // hold.
    return lhsLength == rhsLength
           && (lhsLength == 0 || std::memcmp(lhs, rhs, lhsLength) == 0);
}

bool equalText(std::string_view lhs, std::string_view rhs)
{
    return equalBytes(lhs.data(), lhs.size(), rhs.data(), rhs.size());
}

bool equalNumbers(const Datum &lhs, int lhsType, const Datum &rhs, int rhsType)
{
    if (lhsType == Datum::e_DOUBLE && rhsType == Datum::e_DOUBLE) {
        return lhs.theDouble() == rhs.theDouble();
    }
    // With an integral value on either side the strict order compares
    // exact values: a tie is equality.
    DatumOrderingVisitor::Result result;
    // `compare` returns false for a tie; what it puts in `result` is not used. Converting the
    // integer to double instead would round 2^53 + 1 to 2^53 and make it equal to the double 2^53.
    return !DatumOrderingVisitor::compare(result, lhs, rhs);
}

}  // namespace

bool DatumEqualityVisitor::equal(const kemd::Datum &lhs,
                                 const kemd::Datum &rhs)
{
    const int lhsType = lhs.type(), rhsType = rhs.type();
    // INTEGER 1 and DOUBLE 1.0 go on to `equalNumbers`, while NIL and false end here as unequal.
    if (lhsType != rhsType) {
        return isNumberType(lhsType) && isNumberType(rhsType)
               && equalNumbers(lhs, lhsType, rhs, rhsType);
    }
    switch (lhsType) {
      case Datum::e_NIL:
        return true;
      case Datum::e_INTEGER:
      case Datum::e_DOUBLE:
      case Datum::e_BOOLEAN:
      case Datum::e_INTEGER64:
        return equalNumbers(lhs, lhsType, rhs, rhsType);
      case Datum::e_STRING:
        return equalText(lhs.theString(), rhs.theString());
      case Datum::e_ERROR: {
        const kemd::DatumError l = lhs.theError(), r = rhs.theError();
        return l.code() == r.code() && equalText(l.message(), r.message());
      }
      case Datum::e_DATE:
        return lhs.theDateSerial() == rhs.theDateSerial();
      case Datum::e_TIME:
        return lhs.theTime().microsecondsFromMidnight()
               == rhs.theTime().microsecondsFromMidnight();
      case Datum::e_DATETIME:
        return lhs.theDatetime().checkedRepresentation()
               == rhs.theDatetime().checkedRepresentation();
      case Datum::e_DATETIME_INTERVAL: {
        const kemt::DatetimeInterval l = lhs.theDatetimeInterval();
        const kemt::DatetimeInterval r = rhs.theDatetimeInterval();
        return l.days() == r.days() && l.microseconds() == r.microseconds();
      }
      case Datum::e_USERDEFINED: {
        const kemd::DatumUdt l = lhs.theUdt(), r = rhs.theUdt();
        return l.data() == r.data() && l.type() == r.type();
      }
      case Datum::e_ARRAY: {
        const kemd::DatumArrayRef l = lhs.theArray(), r = rhs.theArray();
        if (l.length() != r.length()) {
            return false;
        }
        for (int i = 0; i < l.length(); ++i) {
            // Since a NaN equals nothing, an array that holds one is unequal even to itself.
            if (!areEqual(l[i], r[i])) {
                return false;
            }
        }
        return true;
      }
      case Datum::e_MAP: {
        const kemd::DatumMapRef l = lhs.theMap(), r = rhs.theMap();
        if (l.size() != r.size()) {
            return false;
        }
        for (int i = 0; i < l.size(); ++i) {
            if (!equalText(l[i].key(), r[i].key())
                || !areEqual(l[i].value(), r[i].value())) {
                return false;
            }
        }
        return true;
      }
      case Datum::e_BINARY: {
        const kemd::DatumBinaryRef l = lhs.theBinary(), r = rhs.theBinary();
        return equalBytes(l.data(), std::size_t(l.size()), r.data(),
                          std::size_t(r.size()));
      }
      default: {  // DECIMAL64
        // `quietEqual` reports its status through this variable; the flags are dropped and only
        // the answer counts.
        unsigned flags = 0;
        return kemdfp::DecimalCore::quietEqual(lhs.theDecimal64(),
                                               rhs.theDecimal64(), &flags)
               != 0;
      }
    }
}

}  // namespace tukt
