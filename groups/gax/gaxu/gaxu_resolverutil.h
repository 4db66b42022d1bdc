#ifndef INCLUDED_GAXU_RESOLVERUTIL
#define INCLUDED_GAXU_RESOLVERUTIL

// What a script application needs to start an application whose bundle
// versions are resolved by the resolution service: typed reads of its
// start-up options (a datum map) and the local dependency map, which lists
// bundles present locally with the bundles each depends on.  The map is
// filled from "bundle.json" files ("localBundlesToResolve") or from an
// explicit list of bundle identity texts ("localDependencies").
//
// A bundle identity text is a name, '-' and a version, split at the last
// '-': "core-ui-2.1" names (core-ui, 2.1); either side may be empty.
//
// Failures are return values with an ERROR log record; nothing is thrown
// to the caller (but for memory).  Thread safety: stateless; any thread on
// objects that thread owns.
//
//   gaxu::LocalDependencyMap map(allocator);
//   gaxu::ResolverUtil::addLocalBundles(&map,
//       gaxu::ResolverUtil::getValue(options, "localBundlesToResolve", nil));

#include <iosfwd>
#include <map>
#include <memory_resource>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kemd {
class Datum;
}
namespace zuku {
class Reader;
}

namespace gaxu {

// A bundle's identity: (name, version).
typedef std::pair<std::pmr::string, std::pmr::string> BundleIdentity;

// Local bundles, ordered by name then version (byte-wise), each with the
// bundles it depends on, in order.
typedef std::pmr::map<BundleIdentity, std::pmr::vector<BundleIdentity>>
    LocalDependencyMap;

struct ResolverUtil {
    // True only when `options` is a map holding `key` with boolean true.
    static bool getBool(const kemd::Datum &options, std::string_view key);

    // The string under `key` when `options` is a map holding one there;
    // else `defaultValue`.  The result refers to the options' storage or
    // to `defaultValue`.
    static std::string_view getString(const kemd::Datum &options,
                                      std::string_view   key,
                                      std::string_view   defaultValue);

    // The value under `key` (any type, not copied) when `options` is a map
    // holding it; else `defaultValue`.
    static kemd::Datum getValue(const kemd::Datum &options,
                                std::string_view   key,
                                const kemd::Datum &defaultValue);

    // Whether `options` is a map holding `key`.
    static bool hasKey(const kemd::Datum &options, std::string_view key);

    // For each member of the map `value` whose value is a string, in map
    // order, `addLocalBundle(map, key, string)`; failures are only logged.
    static void addLocalBundles(LocalDependencyMap *map,
                                const kemd::Datum  &value);

    // Reads the "bundle.json" file at `path` as the bundle named by
    // `identityText`; true when it was read and parsed.
    static bool addLocalBundle(LocalDependencyMap *map,
                               std::string_view    identityText,
                               std::string_view    path);

    // Adds the identity `bundle` and appends the dependencies that the
    // "bundle.json" text of `stream` declares; 0, or -1 for text that is
    // not JSON (the map untouched) or a malformed dependency (what was
    // appended before it stays).
    static int parseBundleJson(LocalDependencyMap   *map,
                               std::istream         &stream,
                               const BundleIdentity &bundle);

    // Splits `identityText` at its last '-' into `*bundle`; 0, or -1
    // when it has no '-'.
    static int parseBundleSpecification(BundleIdentity  *bundle,
                                        std::string_view identityText);

    // Sets, for each property (a bundle identity text) of the object
    // `value`, the dependency list of that bundle to the identity texts of
    // the property's array; 0, or -1 for an identity text without '-' or a
    // value of the wrong shape (logged).
    static int addLocalDependencies(LocalDependencyMap *map,
                                    const zuku::Reader &value);
};

}  // namespace gaxu

#endif
