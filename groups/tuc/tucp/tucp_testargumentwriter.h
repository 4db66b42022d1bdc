#ifndef INCLUDED_TUCP_TESTARGUMENTWRITER
#define INCLUDED_TUCP_TESTARGUMENTWRITER

// An argument writer for tests: records every call as one line of text in
// a log, so that a test states what a recorded call wrote as a list of
// lines.  Nested writers are this same writer (as a real writer's handles
// reach the innermost open container); releasing one records "end".
//
// Lines: "object 'NAME'", "array 'NAME'", "end", and for the writes
// "KIND 'NAME' VALUE" with KIND one of bool, int, int64, double, string,
// date, time, datetime, interval, datum and VALUE as the value prints
// (`kemd::Datum::print` on one line for datums).
//
// Thread safety: one thread at a time.
//
//   tucp::TestArgumentWriter writer;
//   writer.writeRange("rows", {5, 2});
//   // writer.log(): "object 'rows'", "int 'Start' 5", "int 'Length' 2", "end"

#include <tucp_argumentwriter.h>

#include <string>
#include <string_view>
#include <vector>

namespace tucp {

class TestArgumentWriter : public ArgumentWriter {
  public:
    TestArgumentWriter() = default;
    TestArgumentWriter(const TestArgumentWriter &)            = delete;
    TestArgumentWriter &operator=(const TestArgumentWriter &) = delete;
    ~TestArgumentWriter() override;

    kyrma::ManagedPtr<ArgumentWriter> beginObject(const char *name) override;
    kyrma::ManagedPtr<ArgumentWriter> beginArray(const char *name) override;
    ArgumentWriter &writeBool(const char *name, bool value) override;
    ArgumentWriter &writeInt(const char *name, int value) override;
    ArgumentWriter &writeInt64(const char *name, std::int64_t value) override;
    ArgumentWriter &writeDouble(const char *name, double value) override;
    ArgumentWriter &writeString(const char      *name,
                                std::string_view value) override;
    ArgumentWriter &writeDate(const char       *name,
                              const kemt::Date &value) override;
    ArgumentWriter &writeTime(const char       *name,
                              const kemt::Time &value) override;
    ArgumentWriter &writeDatetime(const char           *name,
                                  const kemt::Datetime &value) override;
    ArgumentWriter &writeDatetimeInterval(
                          const char                   *name,
                          const kemt::DatetimeInterval &value) override;
    ArgumentWriter &writeDatum(const char        *name,
                               const kemd::Datum &value) override;

    // The lines recorded so far, oldest first.
    const std::vector<std::string> &log() const { return d_log; }

    // Adds `line` to the log (for a test's own markers).
    void record(std::string line) { d_log.push_back(std::move(line)); }

    // Empties the log.
    void clear() { d_log.clear(); }

  private:
    // Records "`kind` 'name'" and, when not empty, " `value`".
    ArgumentWriter &write(const char *kind, const char *name,
                          std::string_view value);

    std::vector<std::string> d_log;
};

}  // namespace tucp

#endif
