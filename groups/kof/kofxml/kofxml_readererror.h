#ifndef INCLUDED_KOFXML_READERERROR
#define INCLUDED_KOFXML_READERERROR

// The problem record of the XML pull reader and of the XML decoder: a
// severity (0 none, 1 warning, 2 error, 3 fatal error), the 1-based line and
// column where the problem was seen, the source (the URL the reader was
// opened with) and the message.  `set` keeps the first problem of the
// highest severity: a new problem replaces the record only when it is more
// severe than the one held.
//
// A plain value; one object belongs to one thread at a time.
//
//   kofxml::ReaderError error;
//   error.set(kofxml::ReaderError::e_ERROR, 3, 7, "doc.xml", "bad tag");
//   error.print(std::cerr);   // doc.xml:3.7: Error: bad tag

#include <iosfwd>
#include <string>
#include <string_view>

namespace kofxml {

class ReaderError {
  public:
    enum Severity {
        e_NONE        = 0,
        e_WARNING     = 1,
        e_ERROR       = 2,
        e_FATAL_ERROR = 3
    };

    // Severity 0, line 0, column 0, empty source and message.
    ReaderError() = default;

    // Replaces the record with the given problem when `severity` is greater
    // than the stored severity; otherwise changes nothing.
    void set(int              severity,
             int              line,
             int              column,
             std::string_view source,
             std::string_view message);

    // Back to the default state.
    void reset();

    // Writes nothing for severity 0; otherwise the source, ':', the line,
    // '.', the column, ": ", the severity name, ": " and the message, and
    // flushes `stream`.
    void print(std::ostream &stream) const;

    // "Warning", "Error", "Fatal Error", or "Unknown Error" for any other
    // value.
    static const char *severityName(int severity);

    int                severity() const { return d_severity; }
    int                lineNumber() const { return d_line; }
    int                columnNumber() const { return d_column; }
    const std::string &source() const { return d_source; }
    const std::string &message() const { return d_message; }

    void setSeverity(int value) { d_severity = value; }

    friend bool operator==(const ReaderError &, const ReaderError &) = default;

  private:
    int         d_severity = e_NONE;
    int         d_line     = 0;
    int         d_column   = 0;
    std::string d_source;
    std::string d_message;
};

}  // namespace kofxml

#endif
