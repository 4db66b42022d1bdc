#ifndef INCLUDED_NUMFORMAT_BIGFORMATTERCACHE
#define INCLUDED_NUMFORMAT_BIGFORMATTERCACHE

// The formatter cache: an ordered map from format text to a shared handle
// of its formatter, guarded by one mutex.  It never evicts: an entry lives
// until `remove`, `clear` or the cache's destruction.  The process-wide
// instance is `NumFormat::formatterCache()` (numformat_numformat.h).
//
// Thread safety: every operation holds the cache's mutex.
//
//   NumFormat::BigFormatterCache cache(kyrma::DefaultAllocator::orGlobal(0));
//   const NumFormat::Formatter *f = cache.get("n|d0", true);

#include <numformat_iformattercache.h>

#include <kyrmt_mutex.h>

#include <functional>
#include <map>
#include <memory_resource>
#include <string>

namespace kyrma {
class Allocator;
}

namespace NumFormat {

class BigFormatterCache final : public IFormatterCache {
  public:
    // An empty cache whose map uses `basicAllocator` (the default
    // allocator when null).
    explicit BigFormatterCache(kyrma::Allocator *basicAllocator = nullptr);
    BigFormatterCache(const BigFormatterCache &) = delete;
    BigFormatterCache &operator=(const BigFormatterCache &) = delete;

    void put(std::string_view                 text,
             std::shared_ptr<const Formatter> formatter) override;
    void remove(std::string_view text) override;
    void clear() override;
    const Formatter *find(std::string_view text) override;
    const Formatter *get(std::string_view text, bool utf8) override;

    // Releases every formatter.
    ~BigFormatterCache() override;

    // The number of entries.
    std::size_t size();

  private:
    typedef std::pmr::map<std::pmr::string,
                          std::shared_ptr<const Formatter>,
                          std::less<>> Map;

    kyrmt::Mutex d_mutex;
    Map          d_map;
};

}  // namespace NumFormat

#endif
