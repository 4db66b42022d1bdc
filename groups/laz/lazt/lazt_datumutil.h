#ifndef INCLUDED_LAZT_DATUMUTIL
#define INCLUDED_LAZT_DATUMUTIL

// The map forms in which the host link's value types travel as JSON or BSON
// payloads, and the number conversions their readers share.
//
// Writers build a new datum from the given allocator; the caller owns it
// (destroy it with `kemd::Datum::destroy` or hand it to a managed datum).
// Readers return 0, or -1 after storing an ERROR datum (code -1 and a text)
// into the error result, which is untouched on success.  The first failure
// wins; fields filled before it keep their new values.
//
// Thread safety: reentrant.
//
//   kemd::ManagedDatum error(allocator);
//   lazt::Version      version;
//   if (lazt::DatumUtil::fromDatum(&version, datum, &error) != 0) { ... }

#include <cstdint>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kemd {
class Datum;
class DatumMapRef;
class ManagedDatum;
}
namespace kemt {
class Datetime;
}
namespace kyrma {
class Allocator;
}
namespace lazca {
struct CacheItemMetadata;
}
namespace lazp {
struct SubscriptionStats;
}

namespace lazt {

class DllCard;
class XelvoId;
struct QuintarConfiguration;
struct Version;

struct DatumUtil {
    // ---- map forms

    // {"port": INTEGER64, "peerport": INTEGER64, "conntype": INTEGER, and
    // "executable": STRING only when not null}, in this order.
    static kemd::Datum toDatum(const XelvoId    &value,
                               kyrma::Allocator *allocator);

    // {"totalTicks": INTEGER64, "managerCount": INTEGER}, in this order.
    static kemd::Datum toDatum(const lazp::SubscriptionStats &value,
                               kyrma::Allocator              *allocator);

    // [major, minor, patch] as INTEGERs.
    static kemd::Datum toDatum(const Version    &value,
                               kyrma::Allocator *allocator);

    // ---- readers

    // An array of exactly three numbers.  Failures: the data layer's type
    // error with the expected name "3-array"; "all array elements should
    // be numeric".
    static int fromDatum(Version            *result,
                         const kemd::Datum  &datum,
                         kemd::ManagedDatum *error);

    // {"dllidentity": string, "lazversion": version array}.  Failures: "not
    // a map", "no dllidentity", "no lazversion", and the version's.
    static int fromDatum(DllCard            *result,
                         const kemd::Datum  &datum,
                         kemd::ManagedDatum *error);

    // {"key": string, "filesize": number, "expiration": datetime}, the key
    // stored before the numbers are read.  Failures: "not a map", "missing
    // elements".
    static int fromDatum(lazca::CacheItemMetadata *result,
                         const kemd::Datum        &datum,
                         kemd::ManagedDatum       *error);

    // {"bundleSource": number 0 or 1}.  Failures: "not a map", "missing
    // elements", "bad bundleSource".
    static int fromDatum(QuintarConfiguration *result,
                         const kemd::Datum    &datum,
                         kemd::ManagedDatum   *error);

    // An array of cache item maps (see above): the list is sized to the
    // array first and filled in array order; the first element that fails
    // ends the conversion with its error.  A datum that is not an array
    // fails with the data layer's type error naming "array".
    static int fromDatum(std::vector<lazca::CacheItemMetadata> *result,
                         const kemd::Datum                     &datum,
                         kemd::ManagedDatum                    *error);

    // An array of strings, converted in array order with the typed string
    // converter, each element's index in the error path ("<root>[2]").  A
    // datum that is not an array fails with the data layer's type error
    // naming "array"; the first element that is not a STRING ends the
    // conversion with its error.
    static int fromDatum(std::vector<std::string> *result,
                         const kemd::Datum        &datum,
                         kemd::ManagedDatum       *error);

    // ---- field readers of decoded host documents
    //
    // Each reads the value of `key` in `map` (binary search when the map
    // is flagged sorted, a scan otherwise) and returns true when it has
    // the kind the reader accepts; otherwise false with the result
    // untouched (except where a reader says more).

    // BOOLEAN only.
    static bool getBool(const kemd::DatumMapRef &map,
                        std::string_view         key,
                        bool                    *result);

    // INTEGER only: a JSON number (DOUBLE) does not qualify.
    static bool getInt(const kemd::DatumMapRef &map,
                       std::string_view         key,
                       int                     *result);

    // Any number: DOUBLE truncated toward zero, INTEGER, the low 32 bits
    // of an INTEGER64.
    static bool getIntNumeric(const kemd::DatumMapRef &map,
                              std::string_view         key,
                              int                     *result);

    // INTEGER64 only.
    static bool getInt64(const kemd::DatumMapRef &map,
                         std::string_view         key,
                         std::int64_t            *result);

    // STRING only, copied.
    static bool getString(const kemd::DatumMapRef &map,
                          std::string_view         key,
                          std::string             *result);
    static bool getString(const kemd::DatumMapRef &map,
                          std::string_view         key,
                          std::pmr::string        *result);

    // STRING only; `*result` refers to the datum's bytes and is valid
    // while the datum lives.
    static bool getStringRef(const kemd::DatumMapRef &map,
                             std::string_view         key,
                             std::string_view        *result);

    // DATETIME only.
    static bool getDatetime(const kemd::DatumMapRef &map,
                            std::string_view         key,
                            kemt::Datetime          *result);

    // An absent key gives true and null; a STRING gives true and its copy;
    // any other kind gives false with `*result` untouched.
    static bool getNullableString(const kemd::DatumMapRef    &map,
                                  std::string_view            key,
                                  std::optional<std::string> *result);

    // An absent key gives true and null.  Otherwise `*result` is first
    // made a non-null 0 and then converted with `toInt64` (DOUBLE
    // truncated, INTEGER sign-extended, INTEGER64); another kind leaves
    // the 0 and gives false.
    static bool getNullableInt64(const kemd::DatumMapRef     &map,
                                 std::string_view             key,
                                 std::optional<std::int64_t> *result);

    // An absent key gives true and null; a three-number array gives true
    // and the version; anything else gives false and null.
    static bool getNullableVersion(const kemd::DatumMapRef &map,
                                   std::string_view         key,
                                   std::optional<Version>  *result);

    // ---- epoch conversions (no time zone: a datetime is taken as UTC)

    // Whole seconds since 1970-01-01T00:00:00, the fraction dropped.
    static std::int64_t toEpochSeconds(const kemt::Datetime &value);

    // `toEpochSeconds` times 1000 plus the millisecond of the time.
    static std::int64_t toEpochMilliseconds(const kemt::Datetime &value);

    // 1970-01-01T00:00:00 plus `seconds`.  Requires a result within
    // 0001-01-01 .. 9999-12-31.
    static kemt::Datetime fromEpochSeconds(std::int64_t seconds);

    // ---- shared helpers

    // Replaces `*error` with an ERROR datum of code -1 and `message` (the
    // code-only form when empty).  Returns -1.
    static int setError(kemd::ManagedDatum *error, std::string_view message);

    // A DOUBLE truncated toward zero, an INTEGER as it is, the low 32 bits
    // of an INTEGER64.  Returns 0, or -1 (nothing stored) for other types.
    static int toInt(int *result, const kemd::Datum &datum);

    // The same rules with 64-bit results.
    static int toInt64(std::int64_t *result, const kemd::Datum &datum);

    // A DATETIME as whole seconds since 1970-01-01 times 1000 plus its
    // millisecond.  Returns 0, or -1 (nothing stored) for other types.
    static int toEpochMilliseconds(std::int64_t      *result,
                                   const kemd::Datum &datum);
};

}  // namespace lazt

#endif
