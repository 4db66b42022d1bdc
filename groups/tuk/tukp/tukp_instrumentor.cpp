#include <tukp_instrumentor.h>

namespace tukp {

Instrumentor::~Instrumentor() = default;

}  // namespace tukp
