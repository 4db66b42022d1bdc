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
#include <string_view>

namespace kemd {
class Datum;
class ManagedDatum;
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
