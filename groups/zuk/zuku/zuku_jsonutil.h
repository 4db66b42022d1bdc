#ifndef INCLUDED_ZUKU_JSONUTIL
#define INCLUDED_ZUKU_JSONUTIL

// A script value, live script objects and arrays included, as compact JSON
// text (for profiler results and for native services that take structured
// data from scripts), with the script language's own rules for functions
// and undefined: they are left out of objects and maps and written as null
// in arrays.
//
// Values, by datum type: nil and undefined are null; integers (64-bit ones
// in plain decimal), finite doubles, strings and booleans are written as
// such; ARRAY and MAP datums as arrays and objects (map order); a script
// object by its kind: a plain object through its field names and fields, an
// array through its elements, a function as null.  Anything else (ERROR,
// dates and times, BINARY, DECIMAL64, other user-defined values, a NaN or
// an infinity, another kind of script object) fails the whole conversion,
// as does a read from a script object that leaves an error (a throwing
// getter), an object met again on the current path (a cycle) or nesting
// deeper than `k_MAX_DEPTH`.  The result code is the only report: nothing
// is stored or logged.
//
// Reads from script objects use one call context over an 8192-byte stack
// arena per conversion.
//
// Thread safety: the script thread (script objects are read).
//
//   std::pmr::string json;
//   if (zuku::JsonUtil::toJsonString(&json, args[0]) != 0) { /* refuse */ }

#include <iosfwd>
#include <memory_resource>
#include <string>

namespace kemd {
class Datum;
}

namespace zuku {

struct JsonUtil {
    // Arrays and objects (datums or script objects) nest at most this
    // deep; a value nested deeper fails the conversion.
    static constexpr int k_MAX_DEPTH = 100;

    // Replaces `*output` with the JSON text of `value` and returns 0; on
    // failure returns -1 and leaves `*output` untouched.
    static int toJsonString(std::pmr::string *output, const kemd::Datum &value);

    // Writes the JSON text of `value` to `stream`: 0 on success, -1 on
    // failure (a structure already opened is still closed in the stream).
    static int writeValue(std::ostream &stream, const kemd::Datum &value);
};

}  // namespace zuku

#endif
