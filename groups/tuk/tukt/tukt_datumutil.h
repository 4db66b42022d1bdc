#ifndef INCLUDED_TUKT_DATUMUTIL
#define INCLUDED_TUKT_DATUMUTIL

// A datum of any kind read as a number, as a truth value or as text: the
// truthy filter, expression conditions and summary operations use the
// numeric and truth readings, the path groupings and the data layer the
// text reading.  Strings are parsed (under the "C" locale whatever the
// process locale, leading blanks skipped, the longest number prefix taken:
// "12abc" reads 12); kinds without a reading give no value.
//
// - `asDouble`: numbers (NaN and infinity included) as they are, 64-bit
//   integers converted, strings by `strtod`; every other kind none.
// - `asInt`: the same kinds; doubles truncated toward zero, a double
//   outside the 32-bit range, an infinity or a NaN gives INT_MIN; 64-bit
//   integers keep their low 32 bits; strings by `strtol` in base 0
//   (decimal, 0x hexadecimal, 0 octal), saturated to the 32-bit range.
// - `truthValue`: numbers are true when not 0 (NaN is true), booleans are
//   themselves, strings by their parsed number; every other kind, and a
//   string without a number, stays undetermined.
// - `toString`: strings as their bytes; doubles in the stream form of six
//   significant digits; booleans "1" or "0"; integers in decimal; every
//   other kind through the datum printer (dates, times, errors, arrays,
//   maps, ...); NIL gives the empty text.
//
// Thread safety: functions of their arguments; nothing is kept.
//
//   std::optional<double> price = tukt::DatumUtil::asDouble(cell);
//   tukt::DatumUtil::TruthValue truth = tukt::DatumUtil::truthValue(cell);
//   tukt::DatumUtil::toString(cell, &text);

#include <memory_resource>
#include <optional>
#include <string>

namespace kemd {
class Datum;
}

namespace tukt {

struct DatumUtil {
    // The truth reading: `value` is meaningful when not `undetermined`.
    struct TruthValue {
        bool value        = false;
        bool undetermined = true;
    };

    static std::optional<double> asDouble(const kemd::Datum &datum);

    static std::optional<int> asInt(const kemd::Datum &datum);

    static TruthValue truthValue(const kemd::Datum &datum);

    // Replaces `*result`'s contents with the text of `datum`.
    static void toString(const kemd::Datum &datum, std::pmr::string *result);
    static void toString(const kemd::Datum &datum, std::string *result);
};

}  // namespace tukt

#endif
