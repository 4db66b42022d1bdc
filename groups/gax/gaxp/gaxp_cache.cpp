#include <gaxp_cache.h>

namespace gaxp {

Cache::~Cache() = default;

}  // namespace gaxp
