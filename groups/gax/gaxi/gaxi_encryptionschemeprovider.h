#ifndef INCLUDED_GAXI_ENCRYPTIONSCHEMEPROVIDER
#define INCLUDED_GAXI_ENCRYPTIONSCHEMEPROVIDER

// Where the loader builder finds the keys of encrypted archives: a host that
// knows them gives a loader function (scheme out, path) -> int; the provider
// remembers every scheme that function produced, by path, so an archive
// opened again does not ask the host again.  A failed load is not
// remembered.  Without a loader function only the cache answers, and an
// empty cache answers -1.
//
// The schemes hold secrets: nothing here logs or prints them.
// Thread safety: `loadScheme` may be called from any thread; the loader
// function is called outside the provider's lock, so it may block.
//
//   gaxi::EncryptionSchemeProvider provider(
//       [&](epht::EncryptionScheme *scheme, std::string_view path) {
//           return host.keyFor(scheme, path);
//       });
//   LoaderBuilderUtil::buildLoader(..., configuration, &provider);

#include <epht_encryptionscheme.h>

#include <functional>
#include <map>
#include <memory_resource>
#include <mutex>
#include <string>
#include <string_view>

namespace kyrma {
class Allocator;
}

namespace gaxi {

class EncryptionSchemeProvider {
  public:
    // Fills the scheme for the archive at the path; 0 on success.
    typedef std::function<int(epht::EncryptionScheme *, std::string_view)>
        Loader;

    // A provider over `loader` (may be empty); null allocator: the default.
    explicit EncryptionSchemeProvider(Loader            loader = Loader(),
                                      kyrma::Allocator *basicAllocator = nullptr);

    EncryptionSchemeProvider(const EncryptionSchemeProvider &) = delete;
    EncryptionSchemeProvider &operator=(const EncryptionSchemeProvider &) = delete;

    // Copies the scheme of the archive at `path` into `*scheme`: from the
    // cache, else from the loader function (given an empty scheme, kind
    // -1), whose success is cached, replacing any entry.  Returns 0, the
    // loader function's non-zero result, or -1 without one.
    int loadScheme(epht::EncryptionScheme *scheme, std::string_view path);

    // The empty scheme handed to the loader function: kind -1, no bytes.
    static epht::EncryptionScheme emptyScheme(kyrma::Allocator *allocator);

  private:
    typedef std::pmr::map<std::pmr::string, epht::EncryptionScheme,
                          std::less<>>
        Cache;

    Loader            d_loader;
    mutable std::mutex d_mutex;
    Cache             d_cache;
    kyrma::Allocator *d_allocator_p;
};

}  // namespace gaxi

#endif
