#ifndef INCLUDED_TUKT_DATUMEQUALITYVISITOR
#define INCLUDED_TUKT_DATUMEQUALITYVISITOR

// Datum equality of the data layer: the IEEE-style equality of the EQUALS
// and NOT_EQUAL filters and of the views that detect changed values.  It is
// stricter than ties in the strict datum order (tukt_datumorderingvisitor.h):
// - datums of different groups are unequal; NIL equals NIL;
// - numbers (DOUBLE, INTEGER, INTEGER64, BOOLEAN as 0 or 1) by value: two
//   doubles by IEEE equality (-0 equals +0, a NaN equals nothing, itself
//   included), an integral value and a double when the integer converts
//   to that double exactly;
// - strings, binaries and error messages by length and bytes (always
//   case-sensitive), errors by code too;
// - DATE, TIME, DATETIME, DATETIME_INTERVAL by value; USERDEFINED by
//   address and type code;
// - arrays by length and element by element; maps by size and entry by
//   entry in stored order (key bytes, then value), so the same entries in
//   another order are unequal;
// - DECIMAL64 by the quiet decimal equality (cohort members equal, zeros
//   of either sign equal, a NaN never).
// Two equal datums tie in the strict order.  Nothing allocates.
// Thread safety: pure functions of datums the caller can read.
//
//   if (tukt::DatumEqualityVisitor::areNotEqual(oldValue, newValue)) {
//       changed.push_back(cell);
//   }

#include <kemd_datum.h>

#include <bit>
#include <cstdint>

namespace tukt {

class DatumEqualityVisitor {
  public:
    // Whether `lhs` equals `rhs`.
    static bool areEqual(const kemd::Datum &lhs, const kemd::Datum &rhs)
    {
        if (!lhs.isTagged() && !rhs.isTagged()) {
            // Plain doubles (never NaN): IEEE equality.
            return std::bit_cast<double>(lhs.word())
                   == std::bit_cast<double>(rhs.word());
        }
        if ((lhs.word() >> 32) == k_INTEGER_HIGH_WORD
            && (rhs.word() >> 32) == k_INTEGER_HIGH_WORD) {
            // Two INTEGERs (the value is the low word).
            return lhs.word() == rhs.word();
        }
        return equal(lhs, rhs);
    }

    // Whether `lhs` differs from `rhs`: `!areEqual(lhs, rhs)`.
    static bool areNotEqual(const kemd::Datum &lhs, const kemd::Datum &rhs)
    {
        return !areEqual(lhs, rhs);
    }

  private:
    // The upper 32 bits of every INTEGER datum's word.
    static constexpr std::uint64_t k_INTEGER_HIGH_WORD =
        kemd::Datum::createInteger(0).word() >> 32;

    static bool equal(const kemd::Datum &lhs, const kemd::Datum &rhs);
};

}  // namespace tukt

#endif
