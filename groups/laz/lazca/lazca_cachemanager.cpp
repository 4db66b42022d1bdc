#include <lazca_cachemanager.h>

namespace lazca {

CacheManager::~CacheManager() = default;

}  // namespace lazca
