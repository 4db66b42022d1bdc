#ifndef INCLUDED_GAXA_HTTPCONVERSIONUTIL
#define INCLUDED_GAXA_HTTPCONVERSIONUTIL

// Conversions between script values and the records of the HTTP client:
// readers of the client configuration, the per-request options and the
// request (script to native), writers of the response, the response
// context and the error information (native to script).
//
// Reading rule shared by every reader: properties are taken one by one in
// a fixed order through `zuku::Reader::property` (a value that is not an
// object fails with the binding layer's type error); a falsy property
// (undefined, null, false, integer 0, 64-bit 0, 0.0, "") is skipped and
// its field keeps its value; properties not listed are ignored.  The first
// failing conversion throws `zukt::ConversionException` with its text and
// the property's path; fields set before it keep their new values, and
// callers drop the partly filled record.
//
// Intervals cross in whole milliseconds both ways (sub-millisecond parts
// are dropped, truncated toward zero).
//
// A request whose header names a `contentLength` other than its body's
// length is refused: the server would take the rest of the body for the
// next request (or wait for bytes that never come) and every later answer
// on that connection would go to the wrong request.
//
// Thread safety: the script thread (script objects are read and made).
//
//   klanet::HttpRequest request;
//   gaxa::HttpConversionUtil::readRequest(&request, reader);  // may throw

#include <kyrma_managedptr.h>

#include <optional>
#include <string>

namespace kemd {
class Datum;
class ManagedDatum;
}
namespace klanet {
struct ErrorInfo;
struct HttpClientAddress;
struct HttpClientConfig;
struct HttpClientOptions;
class HttpRequest;
struct HttpResponse;
struct HttpResponseContext;
}
namespace kyrma {
class Allocator;
}
namespace kyrs {
class TimeInterval;
}
namespace meft {
class ObjectPath;
}
namespace zuki {
class ObjectFactory;
}
namespace zukp {
class ScriptObject;
}
namespace zuku {
class Reader;
}

namespace gaxa {

struct HttpConversionUtil {
    // ---- Typed property readers: each converts the value of `value`
    // (whatever it is: the falsy rule is the callers') or throws the
    // conversion's error with `value`'s path.

    // A STRING only ("string").
    static void readString(std::string *result, const zuku::Reader &value);

    // The datum rules of "int".
    static void readInt(int *result, const zuku::Reader &value);

    // Undefined and null: unset; anything else set, converted as "int".
    static void readOptionalInt(std::optional<int> *result,
                                const zuku::Reader &value);

    // Undefined and null: unset; anything else set, converted as "unsigned
    // int" (a value beyond the record's int range is refused too).
    static void readOptionalUnsignedInt(std::optional<int> *result,
                                        const zuku::Reader &value);

    // An object with `host` (string) then `port` (optional unsigned int),
    // both by the falsy rule.
    static void readAddress(klanet::HttpClientAddress *result,
                            const zuku::Reader        &value);

    // A datetime interval, or a datetime taken as the interval from the
    // epoch (1970-01-01 00:00) to it, which is how scripts see and write
    // intervals; else the type error naming "datetime interval".  In whole
    // milliseconds.
    static void readTimeInterval(kyrs::TimeInterval *result,
                                 const zuku::Reader &value);

    // ---- Readers

    // Reads `value` (reached by `path`, null: a root named "<root>") into
    // `*config`, which keeps its values for skipped properties: `name`,
    // `address`, `reconnectTimeout`, `minConnections`, `maxConnections`,
    // `maxIdleTime`, `maxPipelineDepth`, `options`, `maxQueueSize`.  0, or
    // -1 with the formatted conversion message (text, " from " and the
    // path) in `*errorText`.  Scratch memory from `allocator` (null: the
    // default).
    static int readConfig(std::string              *errorText,
                          kyrma::Allocator         *allocator,
                          klanet::HttpClientConfig *config,
                          const kemd::Datum        &value,
                          const meft::ObjectPath   *path = nullptr);

    // Undefined or null: `*result` is made empty.  Anything else engages a
    // default record (every field unset) and reads `serviceInformation`,
    // `userIdentification`, `routeOverride` and `timeout` into it.  Throws
    // on a failure (`*result` is then unusable).
    static void readOptions(std::optional<klanet::HttpClientOptions> *result,
                            const zuku::Reader                       &value);

    // Reads `requestLine`, then `body` (a Blob object, whose buffers the
    // request then shares; "object" type error otherwise), then makes a
    // new empty header and reads `header` into it.  A header without a
    // content length gets the body's length; one with another length than
    // the body's fails with code 1 on the header's `contentLength` path.
    static void readRequest(klanet::HttpRequest *request,
                            const zuku::Reader  &value);

    // ---- Writers

    // Loads `*result` (its allocator) with { statusLine, body, header } of
    // `response`: the body a new Blob object from `factory` sharing the
    // response's buffers (kept alive by `*body`), the header undefined when
    // the response has none.  0; -1 when the status line does not convert,
    // -2 when no Blob object could be made, -11 when the header does not
    // convert, each with the converter's text in `*errorText`.
    static int writeResponse(std::string                           *errorText,
                             kemd::ManagedDatum                    *result,
                             kyrma::ManagedPtr<zukp::ScriptObject> *body,
                             const zuki::ObjectFactory             &factory,
                             const klanet::HttpResponse            &response);

    // { requestMethod, requestUri, requestTimestamp, responseLatency }
    // made with `allocator`, the intervals as datetime intervals.
    static kemd::Datum writeContext(kyrma::Allocator                  *allocator,
                                    const klanet::HttpResponseContext &context);

    // { description } made with `allocator` in `*result`; 0.
    static int writeError(kemd::Datum             *result,
                          kyrma::Allocator        *allocator,
                          const klanet::ErrorInfo &error);
};

}  // namespace gaxa

#endif
