#include <lazca_cacheids.h>

namespace lazca {

const char *CacheIds::userCacheId()
{
    return "hv2.user";
}

const char *CacheIds::terminalCacheId()
{
    return "hv2.terminal";
}

}  // namespace lazca
