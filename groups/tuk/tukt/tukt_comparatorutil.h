#ifndef INCLUDED_TUKT_COMPARATORUTIL
#define INCLUDED_TUKT_COMPARATORUTIL

// The four orders in which sort keys compare cell values, as plain
// three-way functions (-1, 0, +1) that second-generation sort criteria hold
// by pointer, and the numeric reading of texts that two of them use.
//
// - strict: the strict datum order (tukt_datumorderingvisitor.h);
// - numerical: NIL first; numbers (BOOLEAN as 0 or 1, INTEGER, INTEGER64,
//   DOUBLE) and numeric texts interleave by value; non-numeric texts after
//   every number, bytewise among themselves; values of one kind (dates,
//   times, errors, decimals, arrays and maps elementwise, ...) by value;
//   pairs of kinds the order does not relate (a DATE and a number, any
//   BINARY) compare 0;
// - absolute numerical: the numerical order on magnitudes;
// - lexicographical: two texts caselessly (ASCII capitals as small
//   letters, bytewise); everything else as the strict order.
//
// None of these is a strict weak order: a NaN ties every double in the
// strict order yet follows every integer; in the numerical order the
// INTEGER64 2^53 + 1 ties the double 2^53, which ties the INTEGER64 2^53,
// yet the two integers differ, and a DATE ties every number.  A sort or an
// ordered container over them must not rely on transitivity: use a merge
// sort that reads each comparison once (tuks_mergesort.h), never
// `std::sort` or `std::map`, which are undefined over such answers.
//
// Nothing allocates except the temporary copy of a long text being read as
// a number.  Thread safety: pure functions.
//
//   int (*compare)(const kemd::Datum &, const kemd::Datum &) =
//       tukt::ComparatorUtil::compareFunction(tukt::e_NUMERICAL);
//   if (compare(a, b) < 0) { ... }

#include <cstdint>
#include <optional>
#include <string_view>

namespace kemd {
class Datum;
}

namespace tukt {

// The configured order of a sort key; any other value means strict.
enum ComparatorType {
    e_STRICT              = 0,
    e_NUMERICAL           = 1,
    e_LEXICOGRAPHICAL     = 2,
    e_ABSOLUTE_NUMERICAL  = 3
};

struct ComparatorUtil {
    typedef int (*CompareFunction)(const kemd::Datum &lhs,
                                   const kemd::Datum &rhs);

    static int compareStrict(const kemd::Datum &lhs, const kemd::Datum &rhs);
    static int compareNumerical(const kemd::Datum &lhs,
                                const kemd::Datum &rhs);
    static int compareAbsoluteNumerical(const kemd::Datum &lhs,
                                        const kemd::Datum &rhs);
    static int compareLexicographical(const kemd::Datum &lhs,
                                      const kemd::Datum &rhs);

    // Whether `lhs` comes strictly before `rhs` in the numerical order
    // (`absolute`: the absolute numerical order).
    static bool numericalLess(const kemd::Datum &lhs,
                              const kemd::Datum &rhs,
                              bool               absolute);

    // The function of `type` (strict for any value not listed).
    static CompareFunction compareFunction(int type);

    // An order-preserving image of `value` in the order of comparator type
    // `type` (strict for any value not listed), for the values where one is
    // cheap and exact: an INTEGER or a double that is neither NaN nor
    // +infinity.  Sets `*prefix` and returns true for those, false for any
    // other value.  For two such values, the images compare as `compare`
    // of `type` does (equal images: the values tie).
    static bool numberPrefix(const kemd::Datum &value,
                             int                type,
                             std::uint64_t     *prefix);

    // The number at the start of `text` after white space and comments, as
    // the numeric parser reads it (characters after it are ignored); empty
    // when no number can be read there.
    static std::optional<double> numericValue(std::string_view text);
};

}  // namespace tukt

#endif
