#ifndef INCLUDED_NYQT_DATUMUTIL
#define INCLUDED_NYQT_DATUMUTIL

// Archive records as script values (`kemd::Datum`), for the data layer's
// script-side reader of trace archives:
//
// - a value by its selection: integer, boolean, string (binary and udt as
//   their marker texts), real, date, time and datetime without their
//   offsets, the interval's microseconds as days and microseconds, the
//   64-bit integer, the decimal64 from the 16 hexadecimal digits of its
//   densely packed form ("2238000000000000" is 0E0), an error with the
//   low 32 bits of its code, an object as a MAP keyed by the names of its
//   members' cookies (members in their order, an absent or unselected
//   value NIL), an array as an ARRAY, no selection NIL;
// - a header as a MAP of "version", "localTime" (the start time moved to
//   UTC), "timestamp" and "frequency", in this order;
// - a type entry as a MAP of "typeId", "typeName" and "keys", an ARRAY of
//   one MAP per function ("id", "name", "type").
//
// Archives are outside input: a member whose cookie no argument
// registration named fails the conversion.  It then returns non-zero with
// an ERROR datum in `*result` that says which cookie, and logs it; nothing
// else is left allocated and the caller (the reader thread) goes on.
//
// A decimal64 text is read pairwise as bytes, most significant first:
// digits and the letters a-f in either case count, any other character is
// 0, digits past the sixteenth are ignored and missing ones are 0.
//
// Every datum made comes from `allocator` (null: the default) and is the
// caller's to destroy with it.
//
// Thread safety: pure functions.
//
//   kemd::Datum datum;
//   if (0 != nyqt::DatumUtil::fromValue(&datum, value, names, allocator)) {
//       /* datum is the ERROR that says why */
//   }

#include <cstdint>
#include <string_view>

namespace kemd {
class Datum;
}
namespace kyrma {
class Allocator;
}

namespace nyqt {

class Argument;
class ArchiveHeader;
class SimpleDictionary;
class TypeEntry;
class Value;

struct DatumUtil {
    // The ERROR code of a failed conversion.
    static constexpr int k_UNKNOWN_COOKIE = -1;

    // `value` as a datum: 0, or non-zero with the ERROR datum.
    static int fromValue(kemd::Datum            *result,
                         const Value            &value,
                         const SimpleDictionary &names,
                         kyrma::Allocator       *allocator = nullptr);

    // The value of `argument` as a datum (NIL when absent): 0, or non-zero
    // with the ERROR datum.
    static int fromArgumentValue(kemd::Datum            *result,
                                 const Argument         &argument,
                                 const SimpleDictionary &names,
                                 kyrma::Allocator       *allocator = nullptr);

    // The header's MAP.
    static kemd::Datum fromHeader(const ArchiveHeader &header,
                                  kyrma::Allocator    *allocator = nullptr);

    // The type entry's MAP, with `typeId`.
    static kemd::Datum fromTypeEntry(const TypeEntry  &type,
                                     int               typeId,
                                     kyrma::Allocator *allocator = nullptr);

    // The 8 bytes that the hexadecimal digits of `text` spell, most
    // significant first.
    static std::uint64_t densePackedBits(std::string_view text);
};

}  // namespace nyqt

#endif
