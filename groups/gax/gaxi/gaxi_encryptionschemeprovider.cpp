#include <gaxi_encryptionschemeprovider.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <cstdint>
#include <utility>

namespace gaxi {

EncryptionSchemeProvider::EncryptionSchemeProvider(
                                            Loader            loader,
                                            kyrma::Allocator *basicAllocator)
: d_loader(std::move(loader))
, d_cache(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

epht::EncryptionScheme EncryptionSchemeProvider::emptyScheme(
                                                  kyrma::Allocator *allocator)
{
    return epht::EncryptionScheme(static_cast<std::uint32_t>(-1), {}, {},
                                  allocator);
}

int EncryptionSchemeProvider::loadScheme(epht::EncryptionScheme *scheme,
                                         std::string_view        path)
{
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        const Cache::const_iterator found = d_cache.find(path);
        if (found != d_cache.end()) {
            *scheme = found->second;
            return 0;
        }
    }
    if (!d_loader) {
        return -1;
    }
    epht::EncryptionScheme loaded = emptyScheme(d_allocator_p);
    if (const int rc = d_loader(&loaded, path)) {
        return rc;
    }
    *scheme = loaded;
    std::lock_guard<std::mutex> guard(d_mutex);
    d_cache.insert_or_assign(std::pmr::string(path, d_allocator_p),
                             std::move(loaded));
    return 0;
}

}  // namespace gaxi
