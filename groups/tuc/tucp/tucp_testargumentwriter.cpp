/*
 * Turns every argument write into one line of a shared log. The scalar and value writes format
 * their value as text and pass through `write`, which appends the line. Opening an object or array
 * logs a line and hands back this same writer in a managed pointer, whose release logs "end", so
 * nesting shows only in the order of the lines.
 */
#include <tucp_testargumentwriter.h>

#include <kemd_datum.h>
#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimeinterval.h>
#include <kemt_time.h>

#include <sstream>

namespace tucp {
namespace {

// Uses the type's stream operator with default formatting, so a double keeps six significant
// digits: 0.1234567 is logged as 0.123457.
template <class VALUE>
std::string printed(const VALUE &value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

// Deleter of the nested handles: it destroys nothing and only logs the closing. The writer arrives
// as the second argument and is cast back to the type it was passed as.
void recordEnd(void *, void *writer)
{
    static_cast<TestArgumentWriter *>(writer)->record("end");
}

}  // namespace

TestArgumentWriter::~TestArgumentWriter() = default;

ArgumentWriter &TestArgumentWriter::write(const char      *kind,
                                          const char      *name,
                                          std::string_view value)
{
    std::string line = std::string(kind) + " '" + name + "'";
    // An empty value leaves no trailing space, so an empty string argument named "s" is logged as
    // "string 's'", just as an opened object has only its kind and name.
    if (!value.empty()) {
        line += ' ';
        line += value;
    }
    d_log.push_back(std::move(line));
    return *this;
}

kyrma::ManagedPtr<ArgumentWriter> TestArgumentWriter::beginObject(
                                                             const char *name)
{
    write("object", name, "");
    // The handle does not own the writer, which must therefore outlive it, since the release still
    // appends to the log.
    return kyrma::ManagedPtr<ArgumentWriter>(this, this, &recordEnd);
}

kyrma::ManagedPtr<ArgumentWriter> TestArgumentWriter::beginArray(
                                                             const char *name)
{
    write("array", name, "");
    // Arrays share the deleter of objects, so both close with the same "end" line.
    return kyrma::ManagedPtr<ArgumentWriter>(this, this, &recordEnd);
}

ArgumentWriter &TestArgumentWriter::writeBool(const char *name, bool value)
{
    return write("bool", name, value ? "true" : "false");
}

ArgumentWriter &TestArgumentWriter::writeInt(const char *name, int value)
{
    return write("int", name, std::to_string(value));
}

ArgumentWriter &TestArgumentWriter::writeInt64(const char  *name,
                                               std::int64_t value)
{
    // The kind keeps the two integer widths apart: 5 is logged as "int64 'n' 5" here and as "int
    // 'n' 5" by `writeInt`.
    return write("int64", name, std::to_string(value));
}

ArgumentWriter &TestArgumentWriter::writeDouble(const char *name, double value)
{
    return write("double", name, printed(value));
}

ArgumentWriter &TestArgumentWriter::writeString(const char      *name,
                                                std::string_view value)
{
    return write("string", name, value);
}

ArgumentWriter &TestArgumentWriter::writeDate(const char       *name,
                                              const kemt::Date &value)
{
    return write("date", name, printed(value));
}

ArgumentWriter &TestArgumentWriter::writeTime(const char       *name,
                                              const kemt::Time &value)
{
    return write("time", name, printed(value));
}

ArgumentWriter &TestArgumentWriter::writeDatetime(const char           *name,
                                                  const kemt::Datetime &value)
{
    return write("datetime", name, printed(value));
}

ArgumentWriter &TestArgumentWriter::writeDatetimeInterval(
                                         const char                   *name,
                                         const kemt::DatetimeInterval &value)
{
    return write("interval", name, printed(value));
}

ArgumentWriter &TestArgumentWriter::writeDatum(const char        *name,
                                               const kemd::Datum &value)
{
    return write("datum", name, printed(value));
}

}  // namespace tucp
