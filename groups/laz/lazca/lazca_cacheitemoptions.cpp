#include <lazca_cacheitemoptions.h>

namespace lazca {

CacheItemOptions::~CacheItemOptions() = default;

}  // namespace lazca
