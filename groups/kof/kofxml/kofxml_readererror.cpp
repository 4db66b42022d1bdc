/*
 * Holds one problem at a time: `set` admits a report only when it outranks the one held, `print`
 * writes it without a line end, and `reset` lets lesser problems in again.
 */
#include <kofxml_readererror.h>

#include <ostream>

namespace kofxml {

void ReaderError::set(int              severity,
                      int              line,
                      int              column,
                      std::string_view source,
                      std::string_view message)
{
    if (severity <= d_severity) {
        return;
    }
    d_severity = severity;
    d_line     = line;
    d_column   = column;
    d_source.assign(source);
    d_message.assign(message);
}

void ReaderError::reset()
{
    d_severity = e_NONE;
    d_line     = 0;
    d_column   = 0;
    d_source.clear();
    d_message.clear();
}

void ReaderError::print(std::ostream &stream) const
{
    if (d_severity == e_NONE) {
        return;
    }
    stream << d_source << ':' << d_line << '.' << d_column << ": "
           << severityName(d_severity) << ": " << d_message;
    stream.flush();
}

const char *ReaderError::severityName(int severity)
{
    switch (severity) {
      case e_WARNING:     return "Warning";
      case e_ERROR:       return "Error";
      case e_FATAL_ERROR: return "Fatal Error";
      default:            return "Unknown Error";
    }
}

}  // namespace kofxml
