#ifndef INCLUDED_GAXT_APPMETADATA
#define INCLUDED_GAXT_APPMETADATA

// Named values that describe one script application ("appBundleName",
// "appBundleVersion", "appEntryPoint" and whatever its scripts add), and
// the process-wide register that says which application's metadata is
// current on which thread.
//
// `AppMetadata` owns deep copies of its values, made with its allocator.
// Its JSON text (one object; keys in byte order so that logs are stable) is
// computed on first request and cached until the next change.  Setting a
// name to the script's undefined value removes it.
//
// `AppMetadataRegistry` is the protocol of that register (the application
// metadata manager implements it); at most one is installed for the
// process, published by an atomic exchange and read with a sequentially
// consistent load.  `loadCurrent` copies the metadata current on the
// registry's main (script) thread: from the thread-local slot on that
// thread, from the registry's map on any other.
//
// Thread safety: an `AppMetadata` belongs to one thread at a time (its
// application's script thread); copies into another object happen under the
// registry's lock.  The installed-registry pointer may be read from any
// thread.
//
//   gaxt::AppMetadata metadata(allocator);
//   metadata.set("appBundleName", kemd::Datum::copyString("x", allocator));
//   gaxt::AppMetadata report;
//   report.loadCurrent();          // e.g. on the watchdog's thread

#include <kemd_manageddatum.h>

#include <functional>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kyrma {
class Allocator;
}
namespace kemd {
class Datum;
}

namespace gaxt {

class AppMetadata;

class AppMetadataRegistry {
  public:
    virtual ~AppMetadataRegistry();

    // The calling thread's current metadata, or null.
    virtual AppMetadata *current() const = 0;

    // Copies the current metadata of thread `threadId` into `target` and
    // returns 0; -1 (target untouched) when that thread has none.
    virtual int lookup(int threadId, AppMetadata *target) const = 0;

    // The thread whose metadata `loadCurrent` reads.
    virtual int mainThreadId() const = 0;

    // Installs `registry` (may be null) for the process; returns the
    // previous one.
    static AppMetadataRegistry *exchangeInstalled(AppMetadataRegistry *registry);

    // The installed registry, or null.
    static AppMetadataRegistry *installed();

    // The id of the calling thread as registries know threads.
    static int currentThreadId();
};

class AppMetadata {
  public:
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const
        {
            return std::hash<std::string_view>()(key);
        }
    };
    typedef std::pmr::unordered_map<std::pmr::string,
                                    kemd::ManagedDatum,
                                    KeyHash,
                                    std::equal_to<>>
        Map;

    explicit AppMetadata(kyrma::Allocator *allocator = nullptr);
    AppMetadata(const AppMetadata &original, kyrma::Allocator *allocator = nullptr);

    // Replaces the values by copies of `rhs`'s, made with this object's
    // allocator; the old ones go only once the copy has succeeded.  Self
    // assignment changes nothing.
    AppMetadata &operator=(const AppMetadata &rhs);

    ~AppMetadata();

    bool has(std::string_view key) const;

    // The value of `key`, which must be present.
    const kemd::Datum &get(std::string_view key) const;

    // The value of `key`, or null.
    const kemd::Datum *find(std::string_view key) const;

    // Stores a deep copy of `value` under `key` (the undefined value
    // removes `key`).
    void set(std::string_view key, const kemd::Datum &value);

    int size() const { return int(d_values.size()); }
    const Map &values() const { return d_values; }

    // The JSON text of the values (cached).  Values without a JSON form
    // (errors, binary, ...) appear as null.
    const std::pmr::string &json() const;

    // Copies the metadata current on the installed registry's main thread
    // into this object; nothing happens without a registry, or when that
    // thread has none.
    void loadCurrent();

    kyrma::Allocator *allocator() const { return d_allocator_p; }

  private:
    kyrma::Allocator        *d_allocator_p;
    Map                      d_values;
    mutable std::pmr::string d_json;  // empty until needed
};

}  // namespace gaxt

#endif
