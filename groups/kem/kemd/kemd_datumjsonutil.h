#ifndef INCLUDED_KEMD_DATUMJSONUTIL
#define INCLUDED_KEMD_DATUMJSONUTIL

// JSON text to datums and back.  Configuration files, bundle descriptions,
// host-service payloads and many script-facing values arrive as JSON and
// become datums here; datums leave as compact JSON through
// `kemd::DatumJsonWriter`.
//
// Reading.  Every JSON number becomes a DOUBLE (integers included), true
// and false BOOLEAN, null NIL, strings STRING (each \u escape encoded as
// UTF-8 on its own), arrays ARRAY, objects MAP: unsorted, owning their
// keys, entries in document order.  An object with the same name twice is
// refused.  Objects and arrays may nest
// `kemd::DatumJsonTokenizer::k_MAX_DEPTH` (512) deep; deeper input is
// refused as malformed, so that neither the reader nor the destruction of
// what it built can exhaust a thread's stack.  Results:
//   0   success: the value replaces the result's value;
//  -1   no first token (empty input, only white space, or a malformed
//       first token);
//  -2   a value that began with a valid token turned out malformed, too
//       deep, or had a duplicate name;
//  -3   a complete value followed by anything but white space.
// On failure the result keeps its previous value; nothing is reported.
// Temporary data comes from an 8 KiB arena on the stack that falls back
// to the scratch allocator (the default allocator when null); the result's
// blocks come from the result's allocator.  Allocation failure propagates
// as an exception after everything built so far has been destroyed.
//
// Writing.  NIL, INTEGER, BOOLEAN and STRING as themselves; DOUBLE as
// "%-1.*g" with 15 significant digits (NaN and infinities have no JSON
// form: -1); INTEGER64 through a double; DATE, TIME and DATETIME as ISO
// 8601 strings with milliseconds; DATETIME_INTERVAL as its text form in
// quotes; ARRAY and MAP (entries in stored order) as arrays and objects.
// ERROR, USERDEFINED, BINARY and DECIMAL64 have no JSON form: -1.  The
// first failing element stops an array or map; its closing bracket is
// still written.
//
// All functions are reentrant; objects passed in belong to the caller's
// thread for the duration of the call.
//
//   kemd::ManagedDatum value(allocator);
//   if (0 == kemd::DatumJsonUtil::decodeFromString(&value, text)) { ... }
//   kemd::DatumJsonUtil::encodeToString(&json, value.datum());

#include <kemd_datum.h>

#include <iosfwd>
#include <memory_resource>
#include <streambuf>
#include <string>
#include <string_view>

namespace kyrma {
class Allocator;
}

namespace kemd {

class DatumJsonWriter;
class ManagedDatum;

struct DatumJsonUtil {
    // Result codes of the readers.
    enum {
        k_NO_VALUE       = -1,
        k_MALFORMED      = -2,
        k_TRAILING_TEXT  = -3
    };

    // Reads the JSON text `text` into `*result` (see the class comment).
    static int decodeFromString(ManagedDatum     *result,
                                std::string_view  text,
                                kyrma::Allocator *scratchAllocator = nullptr);

    // Reads JSON text from `streamBuffer` into `*result`, in pieces of at
    // most 511 bytes, up to the end of the input (or a zero byte after the
    // value).
    static int decodeFromStream(ManagedDatum     *result,
                                std::streambuf   *streamBuffer,
                                kyrma::Allocator *scratchAllocator = nullptr);

    // Writes `datum` as compact JSON and, on success, replaces `*string`
    // with the text; returns the code of `encodeValue` and leaves
    // `*string` unchanged on failure.
    static int encodeToString(std::string *string, const Datum &datum);
    static int encodeToString(std::pmr::string *string, const Datum &datum);

    // Writes `datum` to `stream` as compact JSON through a writer with 4
    // spaces per level and style -1; returns the code of `encodeValue`.
    // What was written before a failure stays in the stream.
    static int encode(std::ostream &stream, const Datum &datum);

    // Writes `datum` through `writer`; returns 0, or -1 when `datum` (or
    // an element of it) has no JSON form.
    static int encodeValue(DatumJsonWriter *writer, const Datum &datum);

    // The JSON string form of names and strings (see
    // `kemd::DatumJsonWriter::writeQuotedString`): '/' is not escaped,
    // 0x7F is, bytes from 0x80 up are neither escaped nor checked.
    static void writeQuotedString(std::ostream &stream, std::string_view text);
};

}  // namespace kemd

#endif
