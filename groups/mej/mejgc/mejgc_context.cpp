#include <mejgc_context.h>

namespace mejgc {

Context::~Context() = default;

}  // namespace mejgc
