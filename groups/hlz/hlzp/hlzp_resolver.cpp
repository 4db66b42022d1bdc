#include <hlzp_resolver.h>

namespace hlzp {

Resolver::~Resolver() = default;

}  // namespace hlzp
