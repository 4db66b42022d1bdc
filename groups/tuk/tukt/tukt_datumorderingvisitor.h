#ifndef INCLUDED_TUKT_DATUMORDERINGVISITOR
#define INCLUDED_TUKT_DATUMORDERINGVISITOR

// The strict datum order, which sorts, filters, unique and index-providing
// views and the keyed containers of the data layer share, and the key order
// derived from it for ordered containers.
//
// Strict order.  Every data type has a rank, and datums of different ranks
// are ordered by rank: NIL, numbers (DOUBLE, INTEGER, INTEGER64, BOOLEAN),
// DATETIME_INTERVAL, TIME, DATETIME, DATE, STRING, ARRAY, MAP, ERROR,
// USERDEFINED, BINARY, DECIMAL64.  Within a rank:
// - numbers by value: booleans are 0 and 1, integral values compare as
//   64-bit integers, doubles by `>` both ways (so -0 ties +0 and a NaN ties
//   every double), an integral value against a double by their exact values
//   (an INTEGER64 beyond 2^53 is not rounded first); a NaN double comes
//   after every integral value;
// - strings by unsigned bytes, then the shorter first; with
//   `Result::caseInsensitive`, ASCII letters fold to lower case first (in
//   nested strings and map keys too);
// - DATE by serial day, TIME by microseconds from midnight, DATETIME by
//   instant, DATETIME_INTERVAL by days, then microseconds;
// - arrays element by element, then the shorter first; maps entry by entry
//   in stored order (key as a string, then value), then the smaller first;
// - ERROR by code, then message bytes; USERDEFINED by address, then type
//   code; BINARY by unsigned bytes, then the shorter first;
// - DECIMAL64 by value when exactly one of the two quiet less-thans holds
//   (cohort members tie, a NaN ties every decimal).
// Filters, comparators and sort views read these answers as they are.
//
// Key order.  Because of NaN the strict order is not a strict weak order:
// NaN ties 5.0 and 6.0, which do not tie, and follows the integer 6, which
// 5.0 precedes; a decimal NaN ties every decimal.  `std::sort`, `std::map`
// and the like are undefined over such answers.  The key order, for the
// ordered key containers (indexed tables, index providers, unique views),
// decides the ties between a NaN and a non-NaN: a double NaN comes after
// every other number, a decimal NaN after every other decimal; NaN ties
// NaN.  Arrays and maps compare their elements by the key order too, so
// for scalars every answer the strict order decides is kept, and for
// arrays and maps every answer it decides without passing a NaN tie.  (An
// array's later element cannot overrule an earlier NaN decision: with
// [NaN, 1] < [5.0, 2] < [6.0, 0] by the strict order, [NaN, 1] would also
// have to come after [6.0, 0].)  It is a strict weak order.
//
// Nothing allocates; comparisons recurse only into arrays and maps.
// Thread safety: pure functions of datums the caller can read.
//
//   tukt::DatumOrderingVisitor::Result result;
//   if (tukt::DatumOrderingVisitor::compare(result, a, b)) {
//       return result.less ? -1 : 1;
//   }
//   std::multimap<kemd::Datum, int, tukt::DatumOrderingVisitor::KeyLess> index;

#include <kemd_datum.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tukt {

class DatumOrderingVisitor {
  public:
    // The record of one comparison: `caseInsensitive` is an input; `less`
    // (meaningful when `decided`) and `decided` are outputs.  Not decided
    // means equal in the order.
    struct Result {
        bool caseInsensitive = false;
        bool less            = false;
        bool decided         = false;
    };

    // Runs the strict order on (`lhs`, `rhs`), sets `result.less` and
    // `result.decided`, and returns `result.decided`.
    static bool compare(Result            &result,
                        const kemd::Datum &lhs,
                        const kemd::Datum &rhs);

    // Whether `lhs` comes before `rhs` in the strict order (case-sensitive).
    static bool lessThan(const kemd::Datum &lhs, const kemd::Datum &rhs);

    // -1, 0 or +1 from a compared `result`: 0 when not decided.
    static int threeWay(const Result &result)
    {
        return result.decided ? (result.less ? -1 : 1) : 0;
    }

    // Runs the key order on (`lhs`, `rhs`) as `compare` runs the strict one.
    static bool compareKeys(Result            &result,
                            const kemd::Datum &lhs,
                            const kemd::Datum &rhs);

    // Whether `lhs` comes before `rhs` in the key order.
    static bool keyLess(const kemd::Datum &lhs,
                        const kemd::Datum &rhs,
                        bool               caseInsensitive = false);

    // Whether the strict order is a strict weak order over any set of
    // datums this holds for, one by one: every datum but a NaN double, a
    // DECIMAL64 (a decimal NaN ties every decimal) and an array or a map
    // (which may hold either).  Where it holds for every key, a sorted
    // sequence is sorted in the plain sense and any search finds what a
    // binary search finds.
    static bool isWeaklyOrdered(const kemd::Datum &datum)
    {
        if (!datum.isTagged() || isInteger(datum)) {
            return true;  // a plain double or an INTEGER
        }
        switch (datum.type()) {
          case kemd::Datum::e_DOUBLE:
            return !std::isnan(datum.theDouble());
          case kemd::Datum::e_DECIMAL64:
          case kemd::Datum::e_ARRAY:
          case kemd::Datum::e_MAP:
            return false;
          default:
            return true;
        }
    }

    // Whether `datum` is a plain number, an INTEGER or an untagged double
    // that is not a NaN, with its value into `*value` when it is.  Two
    // plain numbers are ordered by the strict order as their values are
    // as doubles (an INTEGER's 32 bits are exact in one), so a caller
    // that orders many of them may compare the values itself.
    static bool plainNumberOf(const kemd::Datum &datum, double *value)
    {
        if (isInteger(datum)) {
            *value = double(std::int32_t(std::uint32_t(datum.word())));
            return true;
        }
        *value = plainDouble(datum);
        return !datum.isTagged() && *value == *value;
    }

    // The order of strings (case-sensitive), error messages and binaries:
    // unsigned bytes over the common length, then the shorter first; -1, 0
    // or +1.  (Strings mostly differ early: up to eight bytes are compared
    // without a call.)
    static int compareBytes(std::string_view lhs, std::string_view rhs)
    {
        static_assert(std::endian::native == std::endian::little,
                      "byte-swapped words order bytes first to last");
        const std::size_t common = lhs.size() < rhs.size() ? lhs.size()
                                                           : rhs.size();
        std::size_t done = 0;
        if (common >= 8) {
            std::uint64_t l, r;
            std::memcpy(&l, lhs.data(), 8);
            std::memcpy(&r, rhs.data(), 8);
            if (l != r) {
                return __builtin_bswap64(l) < __builtin_bswap64(r) ? -1 : 1;
            }
            done = 8;
        }
        else {
            for (; done < common; ++done) {
                const unsigned char l = static_cast<unsigned char>(lhs[done]);
                const unsigned char r = static_cast<unsigned char>(rhs[done]);
                if (l != r) {
                    return l < r ? -1 : 1;
                }
            }
        }
        if (done < common) {
            const int order =
                std::memcmp(lhs.data() + done, rhs.data() + done, common - done);
            if (order != 0) {
                return order < 0 ? -1 : 1;
            }
        }
        return (lhs.size() > rhs.size()) - (lhs.size() < rhs.size());
    }

    // The strict and the key order as -1, 0 or +1 by the general path
    // alone, without the inline shortcuts `compare` and `keyLess` take for
    // the common cases: what those shortcuts are tested against.
    static int strictOrder(const kemd::Datum &lhs,
                           const kemd::Datum &rhs,
                           bool               caseInsensitive);
    static int keyOrder(const kemd::Datum &lhs,
                        const kemd::Datum &rhs,
                        bool               caseInsensitive);

    // The key order as the comparison object of ordered containers.
    struct KeyLess {
        bool caseInsensitive = false;

        [[gnu::always_inline]] bool operator()(const kemd::Datum &lhs,
                                               const kemd::Datum &rhs) const
        {
            return keyLess(lhs, rhs, caseInsensitive);
        }
    };

  private:
    // The common cases of sorting, decided inline: plain numbers (doubles
    // that are neither NaN nor +infinity, which are tagged, and INTEGERs,
    // whose 32-bit values a double holds exactly, so that comparing them
    // as doubles is comparing their exact values) and strings, which never
    // meet a NaN.  `fastClass` is 0 for a plain number, 1 for a string in
    // one of its usual forms (inline, block, short reference), 2 otherwise.
    static constexpr unsigned k_STRING_KINDS =
        1U << kemd::Datum::e_KIND_STRING6 | 1U << kemd::Datum::e_KIND_SHORT_STRING
        | 1U << kemd::Datum::e_KIND_STRING_BLOCK
        | 1U << kemd::Datum::e_KIND_STRING_REF;

    // The upper half of the word of every INTEGER.
    static constexpr std::uint64_t k_INTEGER_HIGH =
        (0x7FF0ULL + kemd::Datum::e_KIND_INTEGER) << 16;

    static bool isInteger(const kemd::Datum &datum)
    {
        return datum.word() >> 32 == k_INTEGER_HIGH;
    }

    static int fastClass(const kemd::Datum &datum)
    {
        if (!datum.isTagged() || isInteger(datum)) {
            return 0;
        }
        return (k_STRING_KINDS >> datum.kind() & 1U) ? 1 : 2;
    }

    static bool arePlainDoubles(const kemd::Datum &lhs,
                                const kemd::Datum &rhs)
    {
        // One test for both: an untagged word is a plain double.
        const bool lhsPlain = lhs.word() >> 52 != 0x7FF;
        const bool rhsPlain = rhs.word() >> 52 != 0x7FF;
        return lhsPlain & rhsPlain;
    }

    static double plainDouble(const kemd::Datum &datum)
    {
        return std::bit_cast<double>(datum.word());
    }

    // The value of a plain number (`fastClass` 0).
    static double plainNumber(const kemd::Datum &datum)
    {
        return datum.isTagged() ? double(std::int32_t(std::uint32_t(datum.word())))
                                : plainDouble(datum);
    }

    // Strings that own their bytes (inline, block): `stringHead` reads them
    // without the general accessor's dispatch on the form.
    static constexpr unsigned k_OWN_STRING_KINDS =
        1U << kemd::Datum::e_KIND_STRING6 | 1U << kemd::Datum::e_KIND_SHORT_STRING
        | 1U << kemd::Datum::e_KIND_STRING_BLOCK;

    // Whether both datums are strings that own their bytes: one range test
    // for both tags, one bit test for both kinds.
    static bool areOwnStrings(const kemd::Datum &lhs, const kemd::Datum &rhs)
    {
        const std::uint64_t lhsKind = (lhs.word() >> 48) - 0x7FF0;
        const std::uint64_t rhsKind = (rhs.word() >> 48) - 0x7FF0;
        if ((lhsKind | rhsKind) >= 16) {
            return false;  // an untagged double on either side
        }
        return (k_OWN_STRING_KINDS >> lhsKind & k_OWN_STRING_KINDS >> rhsKind
                & 1U) != 0;
    }

    // The first seven bytes of an owned string (`k_OWN_STRING_KINDS`) as a
    // number that orders as they do: first byte highest, missing bytes
    // zero.  Different heads order their strings; equal ones leave it to
    // the rest.  Seven, not eight: a block holds seven bytes at least
    // (shorter strings are inline) after its 4-byte length, so the head of
    // a block is one load that needs no length.  An inline string's head is
    // its word.
    static std::uint64_t stringHead(const kemd::Datum &datum)
    {
        const std::uint64_t word = datum.word();
        const int           kind = datum.kind();
        if (kind != kemd::Datum::e_KIND_STRING_BLOCK) {
            const std::size_t length = kind == kemd::Datum::e_KIND_STRING6
                                           ? 6
                                           : std::size_t(word >> 40 & 0xFF);
            return __builtin_bswap64(word & ((1ULL << 8 * length) - 1));
        }
        // The length's last byte, then the first seven bytes.
        std::uint64_t loaded;
        std::memcpy(&loaded, static_cast<const char *>(datum.pointer()) + 3, 8);
        return __builtin_bswap64(loaded >> 8);
    }

    // Two owned strings (`areOwnStrings`), case-sensitively, as -1, 0 or
    // +1: the heads decide nearly always.
    static int compareStrings(const kemd::Datum &lhs, const kemd::Datum &rhs)
    {
        const std::uint64_t l = stringHead(lhs), r = stringHead(rhs);
        if (l != r) {
            return l < r ? -1 : 1;
        }
        return compareStringTails(lhs, rhs);
    }

    // Two strings whose first seven bytes are equal, as -1, 0 or +1.
    static int compareStringTails(const kemd::Datum &lhs,
                                  const kemd::Datum &rhs);

    // The common cases: sets `*order` and returns true when both datums are
    // plain numbers or strings (compared case-sensitively).
    static bool fastOrder(int               *order,
                          const kemd::Datum &lhs,
                          const kemd::Datum &rhs,
                          bool               caseInsensitive)
    {
        const int lhsClass = fastClass(lhs), rhsClass = fastClass(rhs);
        if ((lhsClass | rhsClass) > 1) {
            return false;
        }
        if (lhsClass != rhsClass) {
            *order = lhsClass < rhsClass ? -1 : 1;  // numbers first
            return true;
        }
        if (lhsClass == 0) {
            const double l = plainNumber(lhs), r = plainNumber(rhs);
            *order         = (l > r) - (r > l);
            return true;
        }
        if (caseInsensitive) {
            return false;
        }
        *order = areOwnStrings(lhs, rhs)
                     ? compareStrings(lhs, rhs)
                     : compareBytes(lhs.theString(), rhs.theString());
        return true;
    }

    // The strict (KEY false) or key order as -1, 0 or +1, and its less-than.
    template <bool KEY>
    static int ordered(const kemd::Datum &lhs,
                     const kemd::Datum &rhs,
                     bool               caseInsensitive);
    template <bool KEY>
    static bool isLess(const kemd::Datum &lhs,
                     const kemd::Datum &rhs,
                     bool               caseInsensitive);

    // `isLess` beyond plain doubles, INTEGERs and owned strings, out of
    // line: inline, the rest would keep a sort's comparator from being
    // inlined itself.
    static bool isLessOther(bool               key,
                            const kemd::Datum &lhs,
                            const kemd::Datum &rhs,
                            bool               caseInsensitive);

    // Sets `result` from the three-way `order` and returns its decision.
    static bool record(Result &result, int order);
};

// ============================================================================
//                           inline definitions
// ============================================================================

template <bool KEY>
inline int DatumOrderingVisitor::ordered(const kemd::Datum &lhs,
                                       const kemd::Datum &rhs,
                                       bool               caseInsensitive)
{
    int order;
    if (fastOrder(&order, lhs, rhs, caseInsensitive)) {
        return order;
    }
    return KEY ? keyOrder(lhs, rhs, caseInsensitive)
               : strictOrder(lhs, rhs, caseInsensitive);
}

// Always inline: a sorted container's comparator is this test, and a
// compiler that leaves it out of line (its budget spent on the rest of a
// large unit) costs every probe a call.
template <bool KEY>
[[gnu::always_inline]] inline bool DatumOrderingVisitor::isLess(const kemd::Datum &lhs,
                                                                const kemd::Datum &rhs,
                                                                bool caseInsensitive)
{
    if (arePlainDoubles(lhs, rhs)) {
        return plainDouble(lhs) < plainDouble(rhs);
    }
    if (int(isInteger(lhs)) & int(isInteger(rhs))) {
        // Integer keys: their 32-bit values, with no call.
        return std::int32_t(std::uint32_t(lhs.word()))
               < std::int32_t(std::uint32_t(rhs.word()));
    }
    if (!caseInsensitive && areOwnStrings(lhs, rhs)) {
        return compareStrings(lhs, rhs) < 0;
    }
    return isLessOther(KEY, lhs, rhs, caseInsensitive);
}

inline bool DatumOrderingVisitor::record(Result &result, int order)
{
    result.decided = order != 0;
    result.less    = order < 0;
    return result.decided;
}

inline bool DatumOrderingVisitor::compare(Result            &result,
                                          const kemd::Datum &lhs,
                                          const kemd::Datum &rhs)
{
    return record(result, ordered<false>(lhs, rhs, result.caseInsensitive));
}

inline bool DatumOrderingVisitor::lessThan(const kemd::Datum &lhs,
                                           const kemd::Datum &rhs)
{
    return isLess<false>(lhs, rhs, false);
}

inline bool DatumOrderingVisitor::compareKeys(Result            &result,
                                              const kemd::Datum &lhs,
                                              const kemd::Datum &rhs)
{
    return record(result, ordered<true>(lhs, rhs, result.caseInsensitive));
}

[[gnu::always_inline]] inline bool DatumOrderingVisitor::keyLess(const kemd::Datum &lhs,
                                          const kemd::Datum &rhs,
                                          bool               caseInsensitive)
{
    return isLess<true>(lhs, rhs, caseInsensitive);
}

}  // namespace tukt

#endif
