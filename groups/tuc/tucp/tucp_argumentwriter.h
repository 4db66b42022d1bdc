#ifndef INCLUDED_TUCP_ARGUMENTWRITER
#define INCLUDED_TUCP_ARGUMENTWRITER

// The protocol through which recorded code describes the arguments of the
// call being recorded: scalars, texts, time values, datums, nested objects
// and arrays, and the range, move and cell shapes of table operations.
// Every argument has a name (zero-terminated text that outlives the
// recording); elements of an array are written with an empty name.
//
// `beginObject` and `beginArray` open a nested object or array argument and
// return a writer for its members or elements; releasing that managed
// pointer closes the nesting.  Nested writers are released in the reverse
// order of their creation, and writes through any handle go to the
// innermost open container.  The write operations return the writer itself
// for chaining.  The shaped writes (`writeRange` to `writeCellMove`) are
// built here from the other operations, so every implementation has them.
//
// Thread safety: a writer and its nested handles are used on the thread of
// the recorded call.
//
//   kyrma::ManagedPtr<tucp::ArgumentWriter> rows = writer->beginArray("rows");
//   rows->writeInt("", 3).writeInt("", 4);
//   rows.reset();   // closes "rows"

#include <kyrma_managedptr.h>

#include <cstdint>
#include <string_view>

namespace kemd {
class Datum;
}
namespace kemt {
class Date;
class Datetime;
class DatetimeInterval;
class Time;
}

namespace tucp {

// A run {start, length}: the range shape of a recorded table operation.
struct ArgumentRange {
    int start  = 0;
    int length = 0;
};

// A block `source` that moves to `destination`.
struct ArgumentMove {
    int           destination = 0;
    ArgumentRange source;
};

class ArgumentWriter {
  public:
    virtual ~ArgumentWriter();

    // Opens the object argument `name`; its members go to the returned
    // writer until it is released.
    virtual kyrma::ManagedPtr<ArgumentWriter> beginObject(const char *name) = 0;

    // Opens the array argument `name`; its elements (empty names) go to the
    // returned writer until it is released.
    virtual kyrma::ManagedPtr<ArgumentWriter> beginArray(const char *name) = 0;

    virtual ArgumentWriter &writeBool(const char *name, bool value) = 0;
    virtual ArgumentWriter &writeInt(const char *name, int value) = 0;
    virtual ArgumentWriter &writeInt64(const char *name, std::int64_t value) = 0;
    virtual ArgumentWriter &writeDouble(const char *name, double value) = 0;
    virtual ArgumentWriter &writeString(const char      *name,
                                        std::string_view value) = 0;
    virtual ArgumentWriter &writeDate(const char       *name,
                                      const kemt::Date &value) = 0;
    virtual ArgumentWriter &writeTime(const char       *name,
                                      const kemt::Time &value) = 0;
    virtual ArgumentWriter &writeDatetime(const char           *name,
                                          const kemt::Datetime &value) = 0;
    virtual ArgumentWriter &writeDatetimeInterval(
                              const char                   *name,
                              const kemt::DatetimeInterval &value) = 0;

    // Writes a datum as the implementation converts it (arrays and maps
    // nested).
    virtual ArgumentWriter &writeDatum(const char        *name,
                                       const kemd::Datum &value) = 0;

    // The object `name` {"Start", "Length"}.
    virtual ArgumentWriter &writeRange(const char          *name,
                                       const ArgumentRange &range);

    // The object `name` {"Destination", "Source" (a range)}.
    virtual ArgumentWriter &writeMove(const char         *name,
                                      const ArgumentMove &move);

    // The object `name` {"Rows", "Columns"}, two ranges.
    virtual ArgumentWriter &writeCells(const char          *name,
                                       const ArgumentRange &rows,
                                       const ArgumentRange &columns);

    // The object `name` {"Rows", "Columns"}, two moves.
    virtual ArgumentWriter &writeCellMove(const char         *name,
                                          const ArgumentMove &rows,
                                          const ArgumentMove &columns);
};

}  // namespace tucp

#endif
