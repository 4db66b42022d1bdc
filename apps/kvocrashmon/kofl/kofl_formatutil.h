#ifndef INCLUDED_KVOCRASHMON_KOFL_FORMATUTIL
#define INCLUDED_KVOCRASHMON_KOFL_FORMATUTIL

// Pieces of the log-line layouts that several observers share: the compact
// timestamp, the one-letter severity and the last component of a source
// file name.
//
// Thread safety: reentrant.
//
//   kvocrashmon::kofl::FormatUtil::printIsoTimestamp(stream, record.timestamp());
//   stream << kvocrashmon::kofl::FormatUtil::severityLetter(record.severity());

#include <iosfwd>
#include <string_view>

namespace kemt { class Datetime; }

namespace kvocrashmon {
namespace kofl {

struct FormatUtil {
    // Writes `when` as the year in decimal, "-", month, "-", day, "T",
    // hour, ":", minute, ":", second, ".", milliseconds (two digits each,
    // three for the milliseconds): 2024-03-02T14:04:05.678.
    static void printIsoTimestamp(std::ostream &stream, const kemt::Datetime &when);

    // "F", "E", "W", "I", "D" or "T" for the six severities, "X" for any
    // other value.
    static char severityLetter(int severity);

    // The text after the last "\" or "/" of `fileName` (all of it when it
    // has none).
    static std::string_view lastPathComponent(std::string_view fileName);
};

}  // namespace kofl
}  // namespace kvocrashmon

#endif
