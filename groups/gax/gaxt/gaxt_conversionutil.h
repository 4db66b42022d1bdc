#ifndef INCLUDED_GAXT_CONVERSIONUTIL
#define INCLUDED_GAXT_CONVERSIONUTIL

// Conversions between script values and the native records that the
// script-facing adapters use: a capability entry read from a script object
// and written back as a map, and the options of a cache call.  Reading goes
// through `zuku::Reader` from the path "<root>"; a typed read of the wrong
// type ("Expected: <wanted> but received: <actual>") is caught and handed
// back as the call's error, so the script sees a failed call.  Members
// read before the failing one keep their new values.
//
// Thread safety: stateless; the script thread for script values.
//
//   gaxt::CacheOptions options;                  // the caller's defaults
//   kemd::ManagedDatum result(allocator);
//   gaxt::ConversionUtil::cacheOptionsFromScript(&result, &options, value);
//   if (result.datum().isError()) { ... }

#include <kemt_date.h>

#include <cstdint>
#include <memory_resource>
#include <string>

namespace kemd {
class Datum;
class ManagedDatum;
}
namespace kyrma {
class Allocator;
}

namespace meft {
class ObjectPath;
}

namespace gaxt {

// One capability as scripts give and receive it.
struct CapabilityEntry {
    explicit CapabilityEntry(kyrma::Allocator *allocator = nullptr);

    std::pmr::string name;
    std::pmr::string owner;
    kemt::Date       deprecationDate;
};

// The options of the cache adapter's calls; the caller sets the defaults
// and only the members present in a script object are overwritten.
struct CacheOptions {
    bool         useUserCache = false;
    bool         overwrite    = false;
    std::int64_t expiration   = 0;

    // `ConversionUtil::cacheOptionsFromScript` into this object.
    void fromValue(kemd::ManagedDatum *result, const kemd::Datum &value);
};

struct ConversionUtil {
    // Reads "name" and "owner" (strings) and "deprecationDate" (a date),
    // all required, in this order, into `*entry`.  0; -1 when a read fails,
    // its conversion error then stored in `*result`.  `allocator` (null:
    // the default) holds the reader's temporaries.
    static int capabilityFromScript(kemd::ManagedDatum *result,
                                    kyrma::Allocator   *allocator,
                                    CapabilityEntry    *entry,
                                    const kemd::Datum  &value);

    // Sets `*result` (its previous value is not destroyed) to the map
    // {"name", "owner", "deprecationDate"} of `entry`, in this order, made
    // with `allocator` (null: the default), with which the caller destroys
    // it.  Returns 0.
    static int capabilityToDatum(kemd::Datum           *result,
                                 kyrma::Allocator      *allocator,
                                 const CapabilityEntry &entry);

    // Reads "useUserCache" and "overwrite" (bools) and "expiration" (an
    // integer, sign-extended), each only when present, into `*options`; a
    // conversion error is stored in `*result` (with its allocator), naming
    // the value from `path` (null: "<root>").
    static void cacheOptionsFromScript(kemd::ManagedDatum     *result,
                                       CacheOptions           *options,
                                       const kemd::Datum      &value,
                                       const meft::ObjectPath *path = nullptr);
};

}  // namespace gaxt

#endif
