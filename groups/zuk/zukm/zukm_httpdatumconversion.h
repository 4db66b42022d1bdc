#ifndef INCLUDED_ZUKM_HTTPDATUMCONVERSION
#define INCLUDED_ZUKM_HTTPDATUMCONVERSION

// Conversions between script values and the HTTP header records that the
// scripts' HTTP client sends and receives, and the client's three option
// records.
//
// Script side: objects with fixed keys (map datums or script objects read
// through `zuku::Reader`), arrays (array datums or array-like script
// objects) and strings.  Request header, basic fields, request fields,
// request line, content type, via record, host: reading takes the keys in
// the record's fixed order, skips every falsy property (undefined, null,
// false, 0, 0.0, "") so that the native field keeps its value, never clears
// a field first and appends to lists.  A failure stops the read; fields
// read before it keep their new values.  Every record level a failure
// crosses appends " from " and the path of the property it was reading.
// Writing (response header, status line and the shared records) leaves out
// null optionals and empty lists; keys come in the same fixed order.
//
// Strings read for a request refuse CR, LF and NUL (code 1, "Header text
// must not contain CR, LF or NUL"): a script must not be able to add header
// lines of its own to what goes on the wire.
//
// Extended fields: names compare without regard to letter case.  Reading
// merges the values of names that differ only in case under the first
// spelling met; writing orders the names caselessly, a single value as a
// string, any other count as an array.
//
// The option records (`klanet::ServiceInformation`,
// `klanet::UserIdentification`, `klanet::RouteOverride`) read only their
// own keys: undefined skips a key, anything else (null included) converts.
// Their statuses: -1 the value is no object or a property read failed, -2 a
// field of the wrong type, -3 a "timestamp" string that is no date-time, -4
// a "timestamp" of another type.
//
// Field-level `convert` overloads follow the conversion-result convention:
// 0, or non-zero with `*result` holding the code and a text allocated from
// `allocator` (null: the default), owned by the caller.
//
// Thread safety: no state; the script thread for script objects.
//
//   kivnet_HttpRequestLine line;
//   kemd::ManagedDatum     error;
//   zukm::HttpDatumConversion::fromDatum(&error, &line, value, &path);
//   if (error.datum().type() == kemd::Datum::e_ERROR) { ... }

#include <zuku_reader.h>

#include <kivnet_httpenums.h>
#include <kivnet_httpheader.h>
#include <kivnet_httpheaderfields.h>
#include <kivnet_httprecords.h>

#include <kemd_datum.h>

#include <memory_resource>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace kemd {
class ManagedDatum;
}
namespace kemt {
class DatetimeTz;
}
namespace klanet {
class ServiceInformation;
class UserIdentification;
struct RouteOverride;
}
namespace meft {
class ObjectPath;
}

namespace zukm {

// Whether TYPE is one of the HTTP client's option records.
template <class TYPE>
struct HttpOptionRecord_Imp
: std::bool_constant<std::is_same_v<TYPE, klanet::ServiceInformation> ||
                     std::is_same_v<TYPE, klanet::UserIdentification> ||
                     std::is_same_v<TYPE, klanet::RouteOverride>> {};

struct HttpDatumConversion {
    template <class TYPE>
    using List = std::pmr::vector<TYPE>;
    using Text = std::optional<std::pmr::string>;
    using Method = kivnet_HttpRequestMethod::Value;
    using TransferEncoding = kivnet_HttpTransferEncoding::Value;

    // ---- Record reads: `*error` receives an ERROR datum on failure and is
    // left as it was on success.  `path` null: a root named "<root>".

    static void fromDatum(kemd::ManagedDatum       *error,
                          kivnet_HttpRequestHeader *target,
                          const kemd::Datum        &value,
                          const meft::ObjectPath   *path = nullptr);
    static void fromDatum(kemd::ManagedDatum           *error,
                          kivnet_HttpBasicHeaderFields *target,
                          const kemd::Datum            &value,
                          const meft::ObjectPath       *path = nullptr);
    static void fromDatum(kemd::ManagedDatum             *error,
                          kivnet_HttpRequestHeaderFields *target,
                          const kemd::Datum              &value,
                          const meft::ObjectPath         *path = nullptr);
    static void fromDatum(kemd::ManagedDatum     *error,
                          kivnet_HttpRequestLine *target,
                          const kemd::Datum      &value,
                          const meft::ObjectPath *path = nullptr);
    static void fromDatum(kemd::ManagedDatum     *error,
                          kivnet_HttpContentType *target,
                          const kemd::Datum      &value,
                          const meft::ObjectPath *path = nullptr);
    static void fromDatum(kemd::ManagedDatum     *error,
                          kivnet_HttpViaRecord   *target,
                          const kemd::Datum      &value,
                          const meft::ObjectPath *path = nullptr);
    static void fromDatum(kemd::ManagedDatum     *error,
                          kivnet_HttpHost        *target,
                          const kemd::Datum      &value,
                          const meft::ObjectPath *path = nullptr);
    static void fromDatum(kemd::ManagedDatum              *error,
                          kivnet_HttpExtendedHeaderFields *target,
                          const kemd::Datum               &value,
                          const meft::ObjectPath          *path = nullptr);

    // ---- Field-level reads (conversion-result convention)

    // Optional kinds: undefined and nil make the field null; anything else
    // makes it present (a fresh default, kept after a failure) and is
    // converted as the underlying kind.
    static int convert(kemd::DatumError       *result,
                       kyrma::Allocator       *allocator,
                       Text                   *target,
                       const kemd::Datum      &value,
                       const meft::ObjectPath *path = nullptr);
    static int convert(kemd::DatumError                *result,
                       kyrma::Allocator                *allocator,
                       std::optional<kemt::DatetimeTz> *target,
                       const kemd::Datum               &value,
                       const meft::ObjectPath          *path = nullptr);
    static int convert(kemd::DatumError         *result,
                       kyrma::Allocator         *allocator,
                       std::optional<long long> *target,
                       const kemd::Datum        &value,
                       const meft::ObjectPath   *path = nullptr);
    static int convert(kemd::DatumError                      *result,
                       kyrma::Allocator                      *allocator,
                       std::optional<kivnet_HttpContentType> *target,
                       const kemd::Datum                     &value,
                       const meft::ObjectPath               *path = nullptr);
    static int convert(kemd::DatumError               *result,
                       kyrma::Allocator               *allocator,
                       std::optional<kivnet_HttpHost> *target,
                       const kemd::Datum              &value,
                       const meft::ObjectPath         *path = nullptr);

    // Lists: elements appended in order from an array datum or an
    // array-like script object; the first failing element ends the read.
    static int convert(kemd::DatumError         *result,
                       kyrma::Allocator         *allocator,
                       List<std::pmr::string>   *target,
                       const kemd::Datum        &value,
                       const meft::ObjectPath   *path = nullptr);
    static int convert(kemd::DatumError           *result,
                       kyrma::Allocator           *allocator,
                       List<kivnet_HttpViaRecord> *target,
                       const kemd::Datum          &value,
                       const meft::ObjectPath     *path = nullptr);
    static int convert(kemd::DatumError       *result,
                       kyrma::Allocator       *allocator,
                       List<TransferEncoding> *target,
                       const kemd::Datum      &value,
                       const meft::ObjectPath *path = nullptr);
    static int convert(kemd::DatumError       *result,
                       kyrma::Allocator       *allocator,
                       List<Method>           *target,
                       const kemd::Datum      &value,
                       const meft::ObjectPath *path = nullptr);

    // A method spelled exactly as in its table ("GET"; code 5 for a value
    // that is no string, code 1 "Unable to convert to
    // kivnet_HttpRequestMethod::Value" for any other string); a transfer
    // encoding compared caselessly ("Unable to convert to
    // kivnet_HttpTransferEncoding::Value").  No path in their texts.
    static int convert(kemd::DatumError       *result,
                       kyrma::Allocator       *allocator,
                       Method                 *target,
                       const kemd::Datum      &value,
                       const meft::ObjectPath *path = nullptr);
    static int convert(kemd::DatumError       *result,
                       kyrma::Allocator       *allocator,
                       TransferEncoding       *target,
                       const kemd::Datum      &value,
                       const meft::ObjectPath *path = nullptr);

    // The method conversion by its other name, for method lists.
    static int convertMethodList(kemd::DatumError       *result,
                                 kyrma::Allocator       *allocator,
                                 Method                 *target,
                                 const kemd::Datum      &value,
                                 const meft::ObjectPath *path = nullptr);

    // Records: the record read with a local error, its code and text
    // copied into `*result`.
    static int convert(kemd::DatumError             *result,
                       kyrma::Allocator             *allocator,
                       kivnet_HttpBasicHeaderFields *target,
                       const kemd::Datum            &value,
                       const meft::ObjectPath       *path = nullptr);
    static int convert(kemd::DatumError               *result,
                       kyrma::Allocator               *allocator,
                       kivnet_HttpRequestHeaderFields *target,
                       const kemd::Datum              &value,
                       const meft::ObjectPath         *path = nullptr);
    static int convert(kemd::DatumError                *result,
                       kyrma::Allocator                *allocator,
                       kivnet_HttpExtendedHeaderFields *target,
                       const kemd::Datum               &value,
                       const meft::ObjectPath          *path = nullptr);
    static int convert(kemd::DatumError       *result,
                       kyrma::Allocator       *allocator,
                       kivnet_HttpContentType *target,
                       const kemd::Datum      &value,
                       const meft::ObjectPath *path = nullptr);
    static int convert(kemd::DatumError       *result,
                       kyrma::Allocator       *allocator,
                       kivnet_HttpViaRecord   *target,
                       const kemd::Datum      &value,
                       const meft::ObjectPath *path = nullptr);
    static int convert(kemd::DatumError       *result,
                       kyrma::Allocator       *allocator,
                       kivnet_HttpHost        *target,
                       const kemd::Datum      &value,
                       const meft::ObjectPath *path = nullptr);

    // ---- The HTTP client's option records (statuses above):
    // `klanet::ServiceInformation`, `klanet::UserIdentification` and
    // `klanet::RouteOverride`.

    template <class OPTIONS>
    static std::enable_if_t<HttpOptionRecord_Imp<OPTIONS>::value, int>
    convert(kemd::DatumError       *result,
            kyrma::Allocator       *allocator,
            OPTIONS                *target,
            const kemd::Datum      &value,
            const meft::ObjectPath *path = nullptr);

    // ---- Writes: `*result` receives the value (its allocator) and is
    // returned.  A null optional gives nil.

    static const kemd::Datum &toDatum(kemd::ManagedDatum              *result,
                                      const kivnet_HttpResponseHeader &value);
    static const kemd::Datum &toDatum(
                                 kemd::ManagedDatum                 *result,
                                 const kivnet_HttpBasicHeaderFields &value);
    static const kemd::Datum &toDatum(
                              kemd::ManagedDatum                    *result,
                              const kivnet_HttpResponseHeaderFields &value);
    static const kemd::Datum &toDatum(kemd::ManagedDatum          *result,
                                      const kivnet_HttpStatusLine &value);
    static const kemd::Datum &toDatum(kemd::ManagedDatum           *result,
                                      const kivnet_HttpContentType &value);
    static const kemd::Datum &toDatum(kemd::ManagedDatum         *result,
                                      const kivnet_HttpViaRecord &value);
    static const kemd::Datum &toDatum(kemd::ManagedDatum    *result,
                                      const kivnet_HttpHost &value);
    static const kemd::Datum &toDatum(
                              kemd::ManagedDatum                    *result,
                              const kivnet_HttpExtendedHeaderFields &value);
    static const kemd::Datum &toDatum(kemd::ManagedDatum *result,
                                      Method              value);
    static const kemd::Datum &toDatum(kemd::ManagedDatum *result,
                                      TransferEncoding    value);
    static const kemd::Datum &toDatum(kemd::ManagedDatum *result,
                                      const Text         &value);
    static const kemd::Datum &toDatum(
                               kemd::ManagedDatum                    *result,
                               const std::optional<kemt::DatetimeTz> &value);
    static const kemd::Datum &toDatum(
                         kemd::ManagedDatum                          *result,
                         const std::optional<kivnet_HttpContentType> &value);
    static const kemd::Datum &toDatum(kemd::ManagedDatum       *result,
                                      const std::optional<int> &value);
    static const kemd::Datum &toDatum(kemd::ManagedDatum             *result,
                                      const std::optional<long long> &value);
    static const kemd::Datum &toDatum(
                                  kemd::ManagedDatum               *result,
                                  const List<kivnet_HttpViaRecord> &value);
    static const kemd::Datum &toDatum(kemd::ManagedDatum           *result,
                                      const List<TransferEncoding> &value);
    static const kemd::Datum &toDatum(kemd::ManagedDatum *result,
                                      const List<Method> &value);
};

}  // namespace zukm

namespace zuku {

// Reads a request method (exact spelling) or raises its failure with the
// reader's path.
template <>
void Reader::readValue(kivnet_HttpRequestMethod::Value *result) const;

// Undefined and null make the field null; anything else converts as an
// "int" (the datum rules) and makes it present, or raises with the reader's
// path.
template <>
void Reader::readValue(std::optional<int> *result) const;

}  // namespace zuku

#endif
