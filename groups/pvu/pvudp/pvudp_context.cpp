#include <pvudp_context.h>

namespace pvudp {

Context::~Context() = default;

}  // namespace pvudp
