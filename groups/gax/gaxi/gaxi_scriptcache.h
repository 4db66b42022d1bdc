#ifndef INCLUDED_GAXI_SCRIPTCACHE
#define INCLUDED_GAXI_SCRIPTCACHE

// Compiled scripts kept by key, so that a script such as an application's
// bootstrap script is compiled once per process and run again by later
// applications.  A key holds at most one script (caching again replaces
// it); a script that does not compile leaves no entry.  Scripts live as
// long as the cache (or until `clear`).  With tagged allocation enabled the
// map is accounted under "d_cache".
//
// Thread safety: the script thread only.
//
//   gaxi::ScriptCache cache(engine, allocator);
//   std::string error;
//   if (!cache.isCached(key) && cache.cacheScript(&error, key, source)) {
//       ... // "Failed to compile script: " + error
//   }
//   kemd::ManagedDatum result;
//   cache.executeScript(&result, context, key);


#include <functional>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kemd {
class Datum;
class ManagedDatum;
}
namespace kyrma {
class Allocator;
}
namespace zukp {
class Context;
class Engine;
class Script;
}

namespace gaxi {

class ScriptCache {
  public:
    // A cache compiling with `engine` (not owned; outlives the cache),
    // keeping its map in `allocator` (null: the default allocator).
    explicit ScriptCache(zukp::Engine     *engine,
                         kyrma::Allocator *allocator = nullptr);
    ScriptCache(const ScriptCache &)            = delete;
    ScriptCache &operator=(const ScriptCache &) = delete;
    ~ScriptCache();

    // Compiles `source` under the name `key` and keeps it under `key`.
    // Returns 0, or -1 with the engine's message in `*error` (empty when
    // the error has none) and the map unchanged.
    int cacheScript(std::string *error, std::string_view key,
                    std::string_view source);

    // Runs the script of `key` in `context` and stores its completion value
    // (an error value when it threw) in `*result`; returns `*result`.  A
    // key that is not cached gives an error value (code -1).
    const kemd::Datum &executeScript(kemd::ManagedDatum *result,
                                     zukp::Context      *context,
                                     std::string_view    key);

    bool isCached(std::string_view key) const;

    // Forgets every cached script.
    void clear();

    std::size_t size() const { return d_scripts.size(); }

  private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const
        {
            return std::hash<std::string_view>()(key);
        }
    };

    typedef std::pmr::unordered_map<std::pmr::string,
                                    std::shared_ptr<zukp::Script>,
                                    Hash,
                                    std::equal_to<>>
        Map;

    zukp::Engine *d_engine_p;
    Map           d_scripts;
};

}  // namespace gaxi

#endif
