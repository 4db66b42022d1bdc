#include <rywqiv_variable.h>

namespace rywqiv {

Variable::~Variable() = default;

}  // namespace rywqiv
