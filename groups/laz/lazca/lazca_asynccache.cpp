#include <lazca_asynccache.h>

namespace lazca {

AsyncCache::~AsyncCache() = default;

}  // namespace lazca
