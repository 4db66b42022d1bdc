/*
 * Formats three independent pieces of a log line without keeping any state between calls.
 */
#include <kvocrashmon/kofl/kofl_formatutil.h>

#include <kvocrashmon/kofl/kofl_severity.h>

#include <kemt_datetime.h>

#include <cstdio>
#include <ostream>

namespace kvocrashmon {
namespace kofl {

void FormatUtil::printIsoTimestamp(std::ostream &stream, const kemt::Datetime &when)
{
    char text[48];
    // Formatting into a local buffer keeps the stream's number base and fill out of the digits.
    // The year is not padded, so 987 prints as three digits.
    std::snprintf(text, sizeof text, "%d-%02d-%02dT%02d:%02d:%02d.%03d", when.year(), when.month(), when.day(),
                  when.hour(), when.minute(), when.second(), when.millisecond());
    stream << text;
}

char FormatUtil::severityLetter(int severity)
{
    switch (severity) {
      case Severity::e_FATAL: return 'F';
      case Severity::e_ERROR: return 'E';
      case Severity::e_WARN: return 'W';
      case Severity::e_INFO: return 'I';
      case Severity::e_DEBUG: return 'D';
      case Severity::e_TRACE: return 'T';
    }
    return 'X';
}

// The result is a view into the caller's text and must not outlive it. For "dir/" the separator is
// at index 3, and `substr(4)` at the very end yields an empty view.
std::string_view FormatUtil::lastPathComponent(std::string_view fileName)
{
    const std::size_t separator = fileName.find_last_of("\\/");
    return std::string_view::npos == separator ? fileName : fileName.substr(separator + 1);
}

}  // namespace kofl
}  // namespace kvocrashmon
