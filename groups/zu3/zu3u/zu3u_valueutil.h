#ifndef INCLUDED_ZU3U_VALUEUTIL
#define INCLUDED_ZU3U_VALUEUTIL

// The conversions between `kemd::Datum` and V8 values that every value
// crossing between native code and scripts goes through (arguments and
// results of native functions, globals, fields, elements), and the search
// for the script objects inside a datum.
//
// Script values in datums: a USERDEFINED datum of type code 1 holds a
// `zukp::ScriptObject` (of this engine: a `zu3p::ScriptObjectValue`), type
// code 2 is undefined; V8 objects always come back as script objects, never
// as ARRAY or MAP datums.  Two variants differ only in where a failure goes
// (always code 1): the call-context variant stores it in the call context,
// the holder variant in a `kemd::ManagedDatum` result holder.  Datums of
// kinds that scripts cannot represent (BINARY, DECIMAL64) become undefined,
// so V8 is never handed an empty value.
//
// Requires: script thread, an entered context and an open handle scope;
// V8 results live in the caller's handle scope.  Datum results of the
// call-context variant come from the call context's allocator.
//
//   kemd::Datum arg = zu3u::ValueUtil::fromV8Value(&context, adapter, v);
//   v8::Local<v8::Value> v2 = zu3u::ValueUtil::toV8Value(arg, adapter,
//                                                        &context);

#include <v8-forward.h>

#include <memory_resource>
#include <string_view>
#include <vector>

namespace kyrma {
class Allocator;
}
namespace kemd {
class Datum;
class ManagedDatum;
}
namespace zukp {
class ScriptObject;
}
namespace zukt {
class CallContext;
}
namespace zu3p {
class JSObjectAdapter;
}

namespace zu3u {

struct ValueUtil {
    // `value` as a V8 value: undefined, the script object's V8 object,
    // null, booleans, numbers (an INTEGER64 beyond +-2^53 as its decimal
    // string), strings (bytes taken as UTF-8), dates, datetimes, times and
    // intervals as Date objects (milliseconds from 1970-01-01, toward
    // zero), arrays and maps as fresh arrays and objects (own data
    // properties; a repeated key keeps the later value), an ERROR as an
    // Error object with its message.  A user-defined datum of another type
    // code fails with "Cannot marshal 'unknown UDT' type" (code 1 in
    // `context`) and gives an empty handle; so does any failure inside an
    // array or map.
    static v8::Local<v8::Value> toV8Value(const kemd::Datum     &value,
                                          zu3p::JSObjectAdapter *adapter,
                                          zukt::CallContext     *context);

    // The same with failures in `result` (code 1); there the unknown type
    // reads "Cannot marshal 'unknown udt' type" and an ERROR datum fails
    // with "Cannot marshal 'internal error' type".  `result` is left as it
    // was on success.
    static v8::Local<v8::Value> toV8Value(const kemd::Datum     &value,
                                          kemd::ManagedDatum    *result,
                                          zu3p::JSObjectAdapter *adapter);

    // `value` as a datum from `context`'s allocator: empty handle and
    // undefined as undefined, null as NIL, strings as UTF-8 (lone
    // surrogates dropped), booleans, int32 numbers as INTEGER, uint32 above
    // 2^31-1 as INTEGER64, other numbers as DOUBLE, a Date (through its
    // "getTime") as DATETIME, any other object as its script object
    // (`adapter->wrap`), anything else as NIL.  A Date fails with "Could
    // not read Date value" when "getTime" is no function, throws or gives
    // no number, and with "Date supplied is out of range during conversion"
    // outside 0001-01-01T00:00:00.000 .. 9999-12-31T23:59:59.999 (NaN
    // included): code 1 in `context`, NIL returned.
    static kemd::Datum fromV8Value(zukt::CallContext     *context,
                                   zu3p::JSObjectAdapter *adapter,
                                   v8::Local<v8::Value>   value);

    // The datum `fromV8Value` makes of a V8 number whose value is `value`:
    // INTEGER for an int32 value (not -0), INTEGER64 from `allocator` for a
    // uint32 value above 2^31-1, else DOUBLE.  For callers that have read
    // the number already.
    static kemd::Datum fromV8Number(double value, kyrma::Allocator *allocator);

    // The datum `fromV8Value` makes of the V8 string `string`: its UTF-8
    // text (lone surrogates dropped) from `allocator`.  For callers that
    // have told the value is a string already.
    static kemd::Datum fromV8String(v8::Local<v8::String> string,
                                    kyrma::Allocator     *allocator);

    // The same into `result` (cleared first; its allocator), or the
    // failure there.
    static void fromV8Value(kemd::ManagedDatum    *result,
                            zu3p::JSObjectAdapter *adapter,
                            v8::Local<v8::Value>   value);

    // Loads `*result` with a V8 string of the UTF-8 text `utf8` (invalid
    // sequences become U+FFFD), internalized when `internalized` is true
    // (property names), and returns 0; returns non-zero, leaving `*result`
    // empty, when V8 cannot hold the text (too long).  The bytes are
    // copied: V8 keeps no reference to them.
    static int newString(v8::Local<v8::String> *result,
                         v8::Isolate           *isolate,
                         std::string_view       utf8,
                         bool                   internalized = false);

    // Throws, in `isolate`, an Error object with the UTF-8 `message`; a
    // text V8 cannot hold gives an empty message.  Kept out of line: the
    // failure paths of native calls call it, the call paths stay small.
    [[gnu::noinline, gnu::cold]] static void
    throwError(v8::Isolate *isolate, std::string_view message);

    // Throws the UTF-8 `message` itself, a string value (empty when V8
    // cannot hold the text).
    [[gnu::noinline, gnu::cold]] static void
    throwString(v8::Isolate *isolate, std::string_view message);

    // Appends to `*objects` every script object in `value`: the value
    // itself, or the elements of an ARRAY and the values of a MAP, in
    // order and recursively (`zuku::DatumUtil::collectScriptObjects`).
    static void collectScriptObjects(
                                std::pmr::vector<zukp::ScriptObject *> *objects,
                                const kemd::Datum                      &value);
};

}  // namespace zu3u

#endif
