#include <jatx_resolver.h>

namespace jatx {

Resolver::~Resolver() = default;

}  // namespace jatx
