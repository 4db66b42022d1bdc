#ifndef INCLUDED_KEMT_TZPRINTUTIL
#define INCLUDED_KEMT_TZPRINTUTIL

// The printed form shared by the time-zoned values (`kemt::DateTz`,
// `kemt::TimeTz`, `kemt::DatetimeTz`): the local value's text followed by
// the offset from UTC as a sign and hhmm, e.g. 13:45:00.000000-0530.
//
// Requires nothing of its arguments; pure, callable from any thread; a
// stream is the caller's.
//
//   char offset[16];
//   kemt::TzPrintUtil::printOffsetToBuffer(offset, sizeof offset, -330);
//   // offset is "-0530"

#include <iosfwd>

namespace kemt {

struct TzPrintUtil {
    // A buffer of this size holds every offset text with its NUL (the
    // text is always 5 characters).
    static constexpr int k_OFFSET_BUFFER_SIZE = 6;

    // Writes `offsetMinutes` as '+' (0 and east of UTC) or '-', then the
    // hours |offset| / 60 and the minutes |offset| mod 60 as two digits
    // each; hours above 99 are written as "XX" (6000 minutes is +XX00).
    // Stores at most `size` bytes, NUL-terminated when `size` > 0, and
    // returns the length of the complete text.
    static int printOffsetToBuffer(char *buffer, int size, int offsetMinutes);

    // Writes `valueText` followed by the offset with one insertion, so the
    // stream's width and fill apply to the whole value, by the print
    // convention: indented by level * |spacesPerLevel| spaces unless
    // `level` is negative, then a newline unless `spacesPerLevel` is
    // negative.  Writes nothing to a stream in a failed state.
    static std::ostream &print(std::ostream &stream,
                               const char   *valueText,
                               int           offsetMinutes,
                               int           level,
                               int           spacesPerLevel);
};

}  // namespace kemt

#endif
